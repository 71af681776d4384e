// vornak_proc._vornak_proc: the tool's corrections and the library's
// functions over numpy arrays. The Python package around it (vornak_proc)
// turns keyword options into the tool's option text and documents them.
#include "api/InMemory.h"
#include "correct/Correction.h"
#include "correct/OptionTable.h"
#include "io/FormatIO.h"
#include "io/OutputFile.h"
#include "report/Stats.h"
#include "run/Threads.h"
#include "scene/DemoScene.h"

#include <Vornak/Exception.h>
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ProcExceptions.h>

#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace py = pybind11;
using namespace autocorrect;

namespace {

// A picture's pixels as numpy holds them: rows and columns at any stride
// (negative too), channels R', G', B' and maybe alpha.
struct ArrayView {
    // Address of the sample at row 0, column 0, channel 0, not necessarily the lowest address of
    // the buffer: with a negative stride the picture runs backwards in memory from here. The view
    // borrows the memory, so the numpy array has to outlive it.
    const char* data = nullptr;
    unsigned int height = 0;
    unsigned int width = 0;
    unsigned int channels = 0;
    unsigned int bytes = 1; // 1: uint8, 2: uint16
    // Distances in bytes, not samples, between rows, columns and channels, in that order. A packed
    // uint16 picture with alpha, 10 pixels wide, has 80, 8 and 2.
    py::ssize_t strides[3] = {};
};

// The Python repr of value for use in messages. It runs Python code, so it needs the GIL.
std::string Shown(const py::handle& value)
{
    return py::cast<std::string>(py::repr(value));
}

// The shape as Python prints a tuple: (4, 6) for two dimensions and, with the trailing comma, (5,)
// for one.
std::string ShapeOf(const py::array& image)
{
    std::string shown = "(";
    for (py::ssize_t i = 0; i < image.ndim(); ++i)
        shown += (i ? ", " : "") + std::to_string(image.shape(i));
    return shown + (image.ndim() == 1 ? ",)" : ")");
}

// given converted by numpy to Array (a copy where its type or layout asks
// for one). A copy that cannot be allocated raises MemoryError; anything else
// numpy does not take, TypeError with refused.
template <typename Array> Array Converted(const py::handle& given, const std::string& refused)
{
    try {
        // Borrowing takes a reference of its own, so the caller's handle stays valid whether the
        // conversion succeeds or not.
        return Array(py::reinterpret_borrow<py::object>(given));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError))
            throw;
        throw py::type_error(refused);
    }
}

// Anything numpy takes as an array (a Pillow image too), without a copy
// where it is one already.
py::array ArrayOf(const py::object& given)
{
    return Converted<py::array>(
        given, "image: expected a numpy array of uint8 or uint16, got " + Shown(py::type::of(given)));
}

// Checks an array and describes it without copying. The checks go from the sample type to the
// number of dimensions to the sizes, so each one can rely on those before it, and the copying code
// that uses the view checks nothing again.
ArrayView ViewOf(const py::array& image)
{
    const py::dtype dtype = image.dtype();
    const char kind = dtype.kind();
    // Kind 'u' leaves out bool, signed and floating-point arrays even where their item size is 1
    // or 2; the size test then leaves out uint32 and uint64.
    if (kind != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2))
        throw py::type_error("image: expected an array of uint8 or uint16, got dtype " + Shown(dtype));
    // FrameOf copies the two bytes of a sample as they are, so a big-endian array would come out
    // with its bytes swapped. numpy reports the machine's own order as '=', which passes.
    if (dtype.itemsize() == 2 && dtype.byteorder() == '>')
        throw py::type_error("image: uint16 samples in big-endian order (dtype '>u2'); convert with "
                             "image.astype('=u2') first");
    // The third dimension may only be asked for once ndim() is known to be 3; the order of the
    // operands ensures that.
    if (image.ndim() != 3 || (image.shape(2) != 3 && image.shape(2) != 4))
        throw py::value_error("image: expected an array of shape (height, width, 3) or (height, width, 4) of "
                              "R'G'B'(A), got shape "
            + ShapeOf(image));
    if (image.shape(0) == 0 || image.shape(1) == 0)
        throw py::value_error("image: an empty picture (no rows or no columns)");
    // With both sizes at most 2^24, the casts to unsigned int below lose nothing.
    if (image.shape(0) > (1 << 24) || image.shape(1) > (1 << 24))
        throw py::value_error("image: more than 16777216 rows or columns");
    ArrayView view;
    view.data = static_cast<const char*>(image.data());
    view.height = static_cast<unsigned int>(image.shape(0));
    view.width = static_cast<unsigned int>(image.shape(1));
    view.channels = static_cast<unsigned int>(image.shape(2));
    view.bytes = static_cast<unsigned int>(dtype.itemsize());
    // numpy's strides are taken as they are, signs included. For image[::-1] strides[0] is
    // negative and data already points at the row that is last in memory.
    for (int i = 0; i < 3; ++i)
        view.strides[i] = image.strides(i);
    return view;
}

// The frame the PNG reader would give for these pixels: R'G'B' planes (full
// range, the coding of the picture's height), alpha carried beside them, and
// at 16 bits the full samples with their top 8 bits in the 8-bit planes.
Frame FrameOf(const ArrayView& view)
{
    // The callers release the GIL before they come here, so this may touch only the view and the
    // frame, never a Python object. The samples are copied: what is later done to the frame leaves
    // the caller's array unchanged.
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.subsampling = Subsampling::S444;
    frame.coding = {DefaultStandard(view.height), true};
    frame.width = view.width;
    frame.height = view.height;
    frame.depth = view.bytes == 1 ? 8 : 16;
    // The number of alpha planes, 0 or 1. Without alpha the extra planes stay empty, and the loop
    // below never reaches c == 3, the one case that reads element 0 of them.
    const unsigned int alpha = view.channels == 4 ? 1 : 0;
    if (view.bytes == 1) {
        frame.planes.assign(3, Plane(view.width, view.height));
        frame.extra.assign(alpha, Plane(view.width, view.height));
    } else {
        frame.wide.assign(3, WidePlane(view.width, view.height));
        frame.wideExtra.assign(alpha, WidePlane(view.width, view.height));
    }
    for (unsigned int y = 0; y < view.height; ++y) {
        // The offset is formed in a signed type because the stride may be negative: with a stride
        // of -30, row 2 starts 60 bytes before data.
        const char* row = view.data + view.strides[0] * static_cast<py::ssize_t>(y);
        for (unsigned int c = 0; c < view.channels; ++c) {
            const char* sample = row + view.strides[2] * static_cast<py::ssize_t>(c);
            const py::ssize_t step = view.strides[1];
            if (view.bytes == 1) {
                std::uint8_t* out = c < 3 ? frame.planes[c].Row(y) : frame.extra[0].Row(y);
                for (unsigned int x = 0; x < view.width; ++x, sample += step)
                    out[x] = static_cast<std::uint8_t>(*sample);
            } else {
                std::uint16_t* out = c < 3 ? frame.wide[c].Row(y) : frame.wideExtra[0].Row(y);
                // memcpy rather than a 16-bit load, because numpy allows arrays whose samples lie
                // at odd addresses, for instance a field of a packed record. The byte order is the
                // machine's own, as ViewOf has checked.
                for (unsigned int x = 0; x < view.width; ++x, sample += step)
                    std::memcpy(&out[x], sample, 2);
            }
        }
    }
    // This has to follow the loop: the top bits are taken from the wide samples that the loop has
    // just filled in.
    if (frame.depth > 8)
        SetTopBits(frame);
    return frame;
}

// The frame's pixels into a C-contiguous array of the input's shape.
void CopyOut(const Frame& frame, unsigned int channels, void* data)
{
    // The first factor is widened before the multiplication, so the product is formed in
    // std::size_t.
    const std::size_t pixels = std::size_t {frame.width} * frame.height;
    // The frame's depth alone decides the element size written, so data must point to an array of
    // the matching type with pixels * channels elements. With four channels the frame must also
    // have its alpha plane.
    if (!frame.IsWide()) {
        auto* out = static_cast<std::uint8_t*>(data);
        // One plane at a time is spread over the interleaved output: sample i of channel c goes to
        // i * channels + c, so pixel 5 of channel 2 in a four-channel picture lands at index 22.
        // Each plane is read as one run of width * height samples, with no gap between rows.
        for (unsigned int c = 0; c < channels; ++c) {
            const std::uint8_t* in = c < 3 ? frame.planes[c].samples.data() : frame.extra[0].samples.data();
            for (std::size_t i = 0; i < pixels; ++i)
                out[i * channels + c] = in[i];
        }
    } else {
        auto* out = static_cast<std::uint16_t*>(data);
        for (unsigned int c = 0; c < channels; ++c) {
            const std::uint16_t* in = c < 3 ? frame.wide[c].samples.data() : frame.wideExtra[0].samples.data();
            for (std::size_t i = 0; i < pixels; ++i)
                out[i * channels + c] = in[i];
        }
    }
}

// A new array of the view's shape and sample type, in C order and therefore without gaps, as
// CopyOut expects. Its contents are undefined until CopyOut has filled it. Allocating it needs the
// GIL, so callers do it before they release the lock.
py::array NewLike(const ArrayView& view)
{
    const std::vector<py::ssize_t> shape = {view.height, view.width, view.channels};
    if (view.bytes == 1)
        return py::array_t<std::uint8_t>(shape);
    return py::array_t<std::uint16_t>(shape);
}

// Options arrive as text, both name and value; a Python number as a value fails the cast to
// std::string. CheckOptions runs once after the loop, when every option is in place, so options
// are judged together and not in the order of the dict.
InMemoryOptions OptionsOf(const py::dict& given)
{
    InMemoryOptions options;
    for (const auto& [name, value] : given)
        SetOption(options, py::cast<std::string>(name), py::cast<std::string>(value));
    CheckOptions(options);
    return options;
}

// One output of the tool's, planned (and closed: nullptr).
struct PyOutput {
    // Sole owner of the planned output. close() and __exit__ reset it, and a second reset does
    // nothing, so closing twice, or closing inside a with block, is harmless.
    std::unique_ptr<OutputFile> file;
};

// The common entry of directory, write and commit, which turns use after close() into a ValueError
// instead of a null dereference. The reference lasts until the file is reset.
OutputFile& Opened(const PyOutput& out)
{
    if (!out.file)
        throw py::value_error("the output is closed");
    return *out.file;
}

// A record of decisions and the options it was decided with (so that it can
// be decided again from its bytes).
struct PyDecisions {
    // Shared and const: copying a PyDecisions, as pybind11 does when it hands one to Python,
    // copies the pointer and not the record. Null means that there is no record.
    std::shared_ptr<const Decisions> decisions;
    // Kept because the serialized record is made from the decisions and the options together; see
    // RecordOf.
    CorrectionOptions options;
};

// The record of a Decisions made by measure(), autocorrect() or a pickle's
// state. One made otherwise (Decisions.__new__, a pickle without its state)
// holds none: its holder was never constructed, and pybind11 would hand out
// uninitialised memory for it, so the holder is looked at first.
const PyDecisions* Find(const py::handle& self)
{
    // This test has to come first: only an instance of a class bound by pybind11 has the memory
    // layout that the cast below assumes. Instances of Python subclasses pass too.
    if (!py::isinstance<PyDecisions>(self))
        throw py::type_error("decisions: expected vornak_proc.Decisions, got " + Shown(py::type::of(self)));
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    const py::detail::value_and_holder held = instance->get_value_and_holder();
    // The value pointer is used only when the holder was constructed. The line after it covers the
    // other empty case, a constructed PyDecisions whose pointer is null, so callers see nullptr
    // for both.
    const auto* d = held.holder_constructed() ? static_cast<const PyDecisions*>(held.value_ptr()) : nullptr;
    return d && d->decisions ? d : nullptr;
}

// Find for callers that cannot go on without a record: it raises ValueError where Find returns
// nullptr. The reference points into the Python object and is valid only while that object lives.
const PyDecisions& Held(const py::handle& self)
{
    const PyDecisions* d = Find(self);
    if (!d)
        throw py::value_error("Decisions: no record of decisions (made without measure(), or unpickled without its "
                              "state)");
    return *d;
}

// The serialized record, used for pickling and for comparing two Decisions alike, so whatever it
// holds is also what equality looks at. Raises ValueError when self has no record.
py::bytes RecordOf(const py::handle& self)
{
    const PyDecisions& d = Held(self);
    return py::bytes(RecordToBytes(*d.decisions, d.options));
}

// The statistics come as JSON text and are parsed by Python's own json module, so the dict has the
// same keys and values as the text, with no second list of fields to keep in step.
py::object StatsDict(const Decisions& decisions)
{
    return py::module_::import("json").attr("loads")(DecisionsStats(decisions));
}

// The picture corrected into a new array.
py::array ApplyTo(const py::object& given, const Decisions& decisions, unsigned int threads)
{
    // The local variable keeps a reference to the array, possibly a converted copy, for the whole
    // call; view points into it while the GIL is released.
    const py::array image = ArrayOf(given);
    const ArrayView view = ViewOf(image);
    py::array out = NewLike(view);
    // The pointer is fetched while the GIL is held, since asking for it goes through the numpy
    // object; inside the block below only the raw memory is touched.
    void* data = out.mutable_data();
    {
        // Other Python threads run during the pixel work. The enclosing block ends before the
        // return, and an exception leaves it too, so the lock is held again before the array or an
        // error reaches Python.
        py::gil_scoped_release release;
        Frame frame = FrameOf(view);
        ApplyInBands(frame, decisions, threads);
        CopyOut(frame, view.channels, data);
    }
    return out;
}

py::array_t<std::uint32_t> HistogramArray(const Vornak::Proc::Histogram& histogram)
{
    py::array_t<std::uint32_t> out(256);
    // Copies 256 counters of 32 bits, 1024 bytes, which is exactly the size of the array made
    // above.
    std::memcpy(out.mutable_data(), histogram.data(), sizeof histogram);
    return out;
}

// (N, 256) or (256,) unsigned counts.
std::vector<Vornak::Proc::Histogram> HistogramsOf(const py::array& given, const char* what)
{
    const std::string refused = std::string(what) + ": expected an array of whole counts";
    // Floating-point and bool arrays are refused here, because the forced cast below would
    // otherwise truncate fractions without a word.
    if (!(given.dtype().kind() == 'u' || given.dtype().kind() == 'i'))
        throw py::type_error(refused);
    using Counts = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;
    const auto counts = Converted<Counts>(given, refused);
    if (!(counts.ndim() == 1 && counts.shape(0) == 256) && !(counts.ndim() == 2 && counts.shape(1) == 256))
        throw py::value_error(std::string(what) + ": expected shape (256,) or (N, 256)");
    // The forced cast to uint64 has turned -1 into 2^64 - 1. The limit of 2^32 - 1 below would
    // refuse that as well, but with a misleading message, so signed input is converted a second
    // time to look for negative values.
    if (given.dtype().kind() == 'i') {
        using SignedCounts = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
        const auto signedCounts = Converted<SignedCounts>(given, refused);
        for (py::ssize_t i = 0; i < signedCounts.size(); ++i)
            if (signedCounts.data()[i] < 0)
                throw py::value_error(std::string(what) + ": a negative count");
    }
    // A plain (256,) array counts as one row. An array of shape (0, 256) has passed the shape test
    // and gives an empty result.
    const std::size_t rows = counts.ndim() == 1 ? 1 : static_cast<std::size_t>(counts.shape(0));
    std::vector<Vornak::Proc::Histogram> histograms(rows);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t v = 0; v < 256; ++v) {
            // The conversion asked for C order, so the flat index holds whatever strides the
            // caller's array had: bin 5 of row 2 is element 517.
            const std::uint64_t count = counts.data()[r * 256 + v];
            if (count > 0xffffffffu)
                throw py::value_error(std::string(what) + ": a count beyond 2^32 - 1");
            histograms[r][v] = static_cast<unsigned int>(count);
        }
    return histograms;
}

py::array_t<std::uint32_t> PairsArray(const std::vector<std::pair<unsigned int, unsigned int>>& pairs)
{
    py::array_t<std::uint32_t> out({static_cast<py::ssize_t>(pairs.size()), py::ssize_t {2}});
    // The number of dimensions is checked once here and the accesses after it are unchecked, so
    // the indices must stay within pairs.size() and 2. No pairs give an array of shape (0, 2).
    auto view = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        view(static_cast<py::ssize_t>(i), 0) = pairs[i].first;
        view(static_cast<py::ssize_t>(i), 1) = pairs[i].second;
    }
    return out;
}

// The adaptations' names: "cat02 | von-kries | ...".
std::string MethodNames()
{
    std::string names;
    for (const auto& method : kMethodNames)
        names += (names.empty() ? "" : " | ") + std::string(method.first);
    return names;
}

Method MethodOf(const py::object& method)
{
    using Methods = Vornak::Proc::SettingsEffectAutoWhiteBalance;
    // A name is looked up in the same table that MethodNames lists for the error message and the
    // docstring, so a name added there is accepted and documented at once.
    if (py::isinstance<py::str>(method)) {
        const std::string name = py::cast<std::string>(method);
        for (const auto& [named, value] : kMethodNames)
            if (SameLetters(name, named))
                return value;
        throw py::value_error("method: expected " + MethodNames() + ", got " + name);
    }
    // A number is handed to the library as it is: the library checks it.
    return static_cast<Methods::ScalingMethod>(py::cast<std::int32_t>(method));
}

} // namespace

// The body runs once, when Python imports the module. Classes are bound before the functions that
// return them, because pybind11 writes a function's signature into its docstring at definition
// time and would show the C++ type name for a class it does not know yet.
PYBIND11_MODULE(_vornak_proc, m)
{
    m.doc() = "The corrections of the autocorrect tool and the functions of the Vornak Proc library over numpy "
              "arrays (see the vornak_proc package).";

    // The library logs through glog; quiet as the tool is without --verbose.
    FLAGS_logtostderr = true;
    // glog's flags are global to the process, so this and set_verbose also affect any other code
    // that logs through the same glog. Verbose mode lets WARNING and above through; INFO messages
    // stay hidden.
    FLAGS_minloglevel = google::GLOG_FATAL;
    m.def(
        "set_verbose", [](bool verbose) { FLAGS_minloglevel = verbose ? google::GLOG_WARNING : google::GLOG_FATAL; },
        py::arg("verbose"), "Show the library's warnings and errors on standard error (as the tool's --verbose).");

    // Static because the translator below is kept as a plain function pointer and cannot capture
    // it. The Python class derives from ValueError, so code that catches ValueError catches it as
    // well.
    static py::exception<Vornak::Proc::EffectException> effectError(m, "EffectError", PyExc_ValueError);
    // pybind11 asks the newest translator first. An exception that none of these handlers matches
    // leaves the lambda again and goes on to the next translator, which is how the standard
    // exceptions still reach pybind11's own one.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const Vornak::Proc::EffectException& e) {
            // The text is attached to the exception as error info, since what() does not carry it.
            // The lookup gives null when none is attached, and then the fixed text is used.
            const std::string* description = boost::get_error_info<Vornak::ErrorDescription>(e);
            effectError(description ? description->c_str() : "processing failed");
        } catch (const UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.message.c_str());
        } catch (const OutputError& e) {
            // As the tool's exit codes tell them: an output that is the
            // input or another output is a usage error, the rest cannot be
            // written.
            PyErr_SetString(e.conflict ? PyExc_ValueError : PyExc_OSError, e.message.c_str());
        } catch (const FormatError& e) {
            PyErr_SetString(PyExc_ValueError, e.message.c_str());
        }
    });

    // No constructor is bound, so Decisions() raises TypeError. The methods take self as
    // py::object and not as const PyDecisions&, so that Find can examine the instance before
    // pybind11 converts it; a new method should do the same.
    py::class_<PyDecisions>(m, "Decisions",
        "What was measured on a picture and decided for it: the white balance's grey and matrix, the levels' "
        "tables, the saturation gain, with the reasons. apply() applies it to other pictures; it pickles.")
        .def_property_readonly(
            "stats", [](const py::object& self) { return StatsDict(*Held(self).decisions); },
            "The decisions as the tool's --stats line holds them for the frame (a dict).")
        .def_property_readonly(
            "summary", [](const py::object& self) { return DecisionsSummary(*Held(self).decisions); },
            "What is done, in one line.")
        .def("__repr__",
            [](const py::object& self) {
                // Find and not Held: printing an instance without a record must work, for example
                // in a debugger or a traceback.
                const PyDecisions* d = Find(self);
                return "<Decisions: " + (d ? DecisionsSummary(*d->decisions) : std::string("no record")) + ">";
            })
        .def(
            "__eq__",
            [](const py::object& self, const py::object& other) -> py::object {
                // NotImplemented lets Python try the other operand and then fall back to identity,
                // so comparing with an unrelated object gives False instead of an error.
                if (!py::isinstance<PyDecisions>(other))
                    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                // Two Decisions are equal when their serialized records match byte for byte. If
                // either side has no record, ValueError is raised.
                return py::bool_(RecordOf(self).equal(RecordOf(other)));
            },
            py::is_operator())
        .def(py::pickle([](const py::object& self) { return RecordOf(self); },
            [](const py::bytes& bytes) {
                PyDecisions d;
                // RecordFromBytes returns the decisions and fills in d.options through its second
                // argument, so both halves of the pair are restored from the one byte string.
                d.decisions = std::make_shared<const Decisions>(RecordFromBytes(std::string(bytes), d.options));
                return d;
            }))
        // Every protocol as protocol 2 pickles it: Decisions.__new__, then
        // __setstate__ with the record (protocols 0 and 1 would otherwise
        // make the instance through copyreg, which pybind11 refuses).
        .def("__reduce__", [](const py::object& self) {
            // The type is taken from self, so an instance of a subclass comes back as that
            // subclass. copy.copy and copy.deepcopy go through here too. An instance without a
            // record raises ValueError and is not pickled empty.
            return py::make_tuple(
                py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)), RecordOf(self));
        });

    // The tool's outputs, for vornak_proc.dask: planned and written as the
    // tool plans and writes them.
    py::class_<PyOutput>(m, "_OutputFile",
        "_OutputFile(input, path): the output path planned as the tool plans its output (compared with input "
        "through hard links and symlinks, a symlink's target, a directory or read-only file refused), written "
        "through a temporary file beside it that keeps its mode, and given its name by commit(). close() (or "
        "the end of a with block) removes the temporary file unless committed.")
        .def(py::init([](const std::string& input, const std::string& path) {
            PyOutput out;
            // One request gives one planned output, which is moved out of the temporary list
            // before the list is destroyed at the end of the statement.
            out.file = std::move(PlanOutputs(input, {OutputRequest {path, "output", true}}).front());
            return out;
        }),
            py::arg("input"), py::arg("path"))
        .def_property_readonly("directory",
            [](const PyOutput& out) -> py::object {
                const OutputTarget& target = Opened(out).Target();
                // Only a Replace output reports its directory; for the other kinds Python gets
                // None.
                if (target.kind != OutputKind::Replace)
                    return py::none();
                return py::str(target.directory);
            })
        .def("write",
            [](PyOutput& out, const py::buffer& data) {
                // While info lives, the exporter's buffer stays locked, so a bytearray cannot be
                // resized during the write. It is declared before release and is therefore
                // destroyed after it, when the GIL is held again, as giving a buffer back
                // requires.
                const py::buffer_info info = data.request();
                OutputFile& file = Opened(out);
                py::gil_scoped_release release;
                // The size is in bytes, elements times element size: a buffer of 100 uint16 values
                // writes 200 bytes.
                file.GetSink().Write(info.ptr, static_cast<std::size_t>(info.size * info.itemsize));
            })
        .def("commit",
            [](PyOutput& out) {
                // The closed check needs no file access and comes first; the file system work then
                // runs without the GIL. The object stays open after a commit until close() or the
                // end of the with block.
                OutputFile& file = Opened(out);
                py::gil_scoped_release release;
                file.Commit();
            })
        .def("close", [](PyOutput& out) { out.file.reset(); })
        .def("__enter__", [](const py::object& self) { return self; })
        .def("__exit__", [](PyOutput& out, const py::args&) { out.file.reset(); });
    m.def(
        "_rename_without_replacing",
        [](const std::string& directory, const std::string& from, const std::string& to) {
            // O_PATH gives a descriptor that only names the directory, which needs no read
            // permission on it; O_CLOEXEC keeps it out of child processes. Failures are returned
            // as numbers, not raised, so the caller can tell EEXIST from the rest.
            const int fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return errno;
            // Both names are resolved against the open descriptor, so source and target are sought
            // in the same directory even if its path changes meanwhile.
            const int error = RenameWithoutReplacing(fd, from.c_str(), to.c_str());
            close(fd);
            return error;
        },
        py::arg("directory"), py::arg("source"), py::arg("name"),
        "The file source (relative to directory) given the name name in directory unless a file of that name "
        "is, as the tool's batch publishes: 0, or the errno (EEXIST: name exists, source is left).");
    m.def(
        "_format_from_name",
        [](const std::string& name) -> py::object {
            const std::optional<FileFormat> format = FormatFromName(name);
            if (!format)
                return py::none();
            // Whatever is neither PNG nor JPEG is reported as y4m, so a further FileFormat value
            // would need its own branch here.
            return py::str(*format == FileFormat::Png ? "png" : *format == FileFormat::Jpeg ? "jpeg" : "y4m");
        },
        py::arg("name"), "The format a file name's extension names for the tool (png, jpeg, y4m), else None.");

    m.def("option_names", &InMemoryOptionNames, "The tool's long options that the corrections take.");
    m.def(
        "_option_table",
        [] {
            py::list table;
            // Each option carries a mask of front-end bits. The names are listed in the order of
            // this table: an option with the bits kGimp and kCommandLine gives "command line",
            // then "gimp".
            static const std::pair<unsigned int, const char*> kFrontEnds[]
                = {{kCommandLine, "command line"}, {kInMemory, "in memory"}, {kFrei0r, "frei0r"},
                    {kGStreamer, "gstreamer"}, {kGimp, "gimp"}, {kKdenlive, "kdenlive"}};
            // Indexed by the numeric value of the option's stage, so the order must follow the
            // enumerators. The same holds for kKinds and the option's kind below; a value inserted
            // into either enumeration needs its name at the same place.
            static const char* const kStages[] = {"measure", "decide", "stream"};
            for (const OptionSpec& option : OptionTable()) {
                py::list frontEnds;
                for (const auto& [bit, name] : kFrontEnds)
                    if (option.frontEnds & bit)
                        frontEnds.append(name);
                py::list choices;
                for (const OptionChoice& choice : option.choices)
                    choices.append(choice.name);
                static const char* const kKinds[] = {"number", "whole", "choice", "text"};
                py::dict entry;
                entry["name"] = option.name;
                entry["kind"] = kKinds[static_cast<int>(option.kind)];
                entry["values"] = OptionValues(option);
                entry["default"] = DefaultText(option);
                entry["help"] = OptionHelp(option);
                entry["choices"] = choices;
                // Both branches are made py::object because the conditional operator needs one
                // common type. Choice and text options get None.
                entry["range"] = option.kind == OptionKind::Number || option.kind == OptionKind::Whole
                    ? py::object(py::make_tuple(option.low, option.high))
                    : py::object(py::none());
                entry["zero_too"] = option.zeroToo;
                entry["stage"] = kStages[static_cast<int>(option.stage)];
                entry["front_ends"] = frontEnds;
                table.append(entry);
            }
            return table;
        },
        "The corrections' options as the tool's option table declares them: a list of dicts with name, kind "
        "(number, whole, choice or text), values (as --help shows them), default (as the option's text), help, "
        "choices, range (low, high) of a number, zero_too (0 taken below the range), stage (what a change asks "
        "for: measure again, decide again, or smooth over other frames: stream) and front_ends (\"in memory\": "
        "the keywords of autocorrect() and measure()).");
    m.attr("_MOST_THREADS") = kMostThreads;

    m.def(
        "_autocorrect",
        [](const py::object& input, const py::dict& given) {
            // Options come first, so a bad one is reported before a picture is converted or an
            // output array allocated.
            const InMemoryOptions options = OptionsOf(given);
            const py::array image = ArrayOf(input);
            const ArrayView view = ViewOf(image);
            py::array out = NewLike(view);
            void* data = out.mutable_data();
            PyDecisions d;
            // Only the correction options go with the record; the rest of the in-memory options,
            // such as the number of threads, are not part of it.
            d.options = options.corrections;
            {
                py::gil_scoped_release release;
                Frame frame = FrameOf(view);
                // The frame is corrected in place and the decisions come back as the result, so
                // CopyOut must follow this call to see the corrected samples.
                d.decisions = std::make_shared<const Decisions>(CorrectInPlace(frame, options));
                CopyOut(frame, view.channels, data);
            }
            return py::make_tuple(out, d);
        },
        py::arg("image"), py::arg("options"));
    m.def(
        "_measure",
        [](const py::object& input, const py::dict& given) {
            const InMemoryOptions options = OptionsOf(given);
            const py::array image = ArrayOf(input);
            const ArrayView view = ViewOf(image);
            PyDecisions d;
            d.options = options.corrections;
            // No inner block is needed here: the lambda returns a C++ value, which pybind11 turns
            // into a Python object only after release is gone. image is declared earlier and so is
            // destroyed later, which drops its reference with the GIL held.
            py::gil_scoped_release release;
            const Frame frame = FrameOf(view);
            d.decisions = std::make_shared<const Decisions>(Measure(frame, options.corrections));
            return d;
        },
        py::arg("image"), py::arg("options"));
    m.def(
        "_apply",
        [](const py::object& image, const py::object& decisions, const py::dict& given) {
            const InMemoryOptions options = OptionsOf(given);
            // Of the options only the number of threads is used, since what to do to the picture
            // is already fixed in the record. Held runs before ApplyTo, so a missing record is
            // reported before the image is examined.
            return ApplyTo(image, *Held(decisions).decisions, options.threads);
        },
        py::arg("image"), py::arg("decisions"), py::arg("options"));

    m.def(
        "demo_scene",
        [](unsigned int width, unsigned int height, bool damaged) {
            if (width < 16 || height < 16 || width > 8192 || height > 8192)
                throw py::value_error("demo_scene: expected a width and a height from 16 to 8192");
            // Declared outside the block so that the rendered scene is still there for CopyOut
            // after the GIL has been taken back.
            Frame scene;
            {
                py::gil_scoped_release release;
                scene = RenderDemoScene(width, height);
                if (damaged)
                    scene = DamageDemoScene(scene);
            }
            // The array has 8-bit elements, while CopyOut goes by the frame's own depth, so this
            // relies on the scene being an 8-bit frame.
            py::array out = py::array_t<std::uint8_t>({py::ssize_t {height}, py::ssize_t {width}, py::ssize_t {3}});
            CopyOut(scene, 3, out.mutable_data());
            return out;
        },
        py::arg("width") = 960, py::arg("height") = 540, py::arg("damaged") = true,
        "demo_scene(width=960, height=540, damaged=True) -> array of shape (height, width, 3)\n\n"
        "The tool's built-in scene (--demo): a landscape with a grey card and colour patches, as uint8\n"
        "R'G'B'; damaged: faded, colour-cast and dull, as the demo corrects it.");
    m.def(
        "calculate_hist",
        [](const py::array& given) {
            if (given.dtype().kind() != 'u' || given.dtype().itemsize() != 1)
                throw py::type_error("plane: expected an array of uint8");
            if (given.ndim() != 2)
                throw py::value_error("plane: expected a 2-D array (height, width)");
            if (given.shape(0) > 0xffffffffLL || given.shape(1) > 0xffffffffLL)
                throw py::value_error("plane: more than 2^32 - 1 rows or columns");
            // Rows at any stride; samples of a row next to each other (else
            // a copy, MemoryError where it cannot be allocated).
            py::array plane = given;
            // The plane type takes a row stride but no column stride, so neighbouring samples must
            // be one byte apart. image[..., 0] of an interleaved picture is therefore copied,
            // while a plane flipped with [::-1] is read in place. A single column needs no copy
            // whatever its stride. Assigning to plane also keeps the copy alive.
            if (given.strides(1) != 1 && given.shape(1) > 1)
                plane = Converted<py::array_t<std::uint8_t, py::array::c_style>>(given, "plane: expected an array");
            Vornak::Proc::Histogram histogram {};
            unsigned int count = 0;
            {
                py::gil_scoped_release release;
                // The plane's constructor takes a mutable pointer, while numpy gives a const one;
                // counting only reads through it, so a read-only array is accepted.
                const Vornak::Proc::Details::PlaneTemplate<0> view(
                    static_cast<unsigned char*>(const_cast<void*>(plane.data())),
                    static_cast<unsigned int>(plane.shape(1)), static_cast<unsigned int>(plane.shape(0)),
                    plane.strides(0));
                // For a plane of 1920 x 2160 the step is ceil(2160 / 1079) = 3, so 720 rows are
                // read and count becomes 1382400.
                histogram = Vornak::Proc::CalculateHist(view, count);
            }
            return py::make_tuple(HistogramArray(histogram), count);
        },
        py::arg("plane"),
        "calculate_hist(plane) -> (histogram, count)\n\n"
        "Histogram of a 2-D uint8 plane as the library samples it: every sample of the rows 0, S, 2S, ... with\n"
        "S = ceil(height / 1079) in single precision. histogram: uint32 array of 256 bins; count: rows read\n"
        "times width.");
    m.def(
        "calc_range",
        [](const py::array& histograms) {
            return PairsArray(Vornak::Proc::CalcRange(HistogramsOf(histograms, "histograms")));
        },
        py::arg("histograms"),
        "calc_range(histograms) -> array of shape (N, 2)\n\n"
        "Occupied range of each histogram (rows of 256 counts): (lowest non-empty bin, highest + 1);\n"
        "(256, 0) for an empty one.");
    m.def(
        "calc_quantiles",
        [](const py::array& histograms, unsigned int count, const std::pair<float, float>& percentages) {
            const auto h = HistogramsOf(histograms, "histograms");
            return PairsArray(Vornak::Proc::CalcQuantiles(h, count, percentages));
        },
        py::arg("histograms"), py::arg("count"), py::arg("percentages"),
        "calc_quantiles(histograms, count, percentages) -> array of shape (N, 2)\n\n"
        "Range of each histogram (rows of 256 counts) left after ignoring percentages[0] percent of count at\n"
        "the low end and percentages[1] percent at the high end: (first bin inside, one past the last).");
    m.def(
        "calc_saturation",
        [](const py::array& u, const py::array& v, unsigned int count) {
            const auto uh = HistogramsOf(u, "u_histogram");
            const auto vh = HistogramsOf(v, "v_histogram");
            // HistogramsOf also takes several rows, so the number is checked here. Both (256,) and
            // (1, 256) pass.
            if (uh.size() != 1 || vh.size() != 1)
                throw py::value_error("calc_saturation: expected one histogram of 256 bins each for U and V");
            // With count 1000000 the threshold is count >> 14 = 61, so sparse outer bins are
            // ignored. If the remaining bins of both histograms span 64 to 170, the farthest lies
            // 64 from neutral and the gain is 1.15 - 16 * 0.009375 = 1.0.
            return Vornak::Proc::CalcSaturation(uh[0], vh[0], count);
        },
        py::arg("u_histogram"), py::arg("v_histogram"), py::arg("count"),
        "calc_saturation(u_histogram, v_histogram, count) -> float\n\n"
        "Saturation gain for the U and V histograms of a picture (256 bins each, both totalling count): 1.15\n"
        "for chroma near neutral down to 0.85 for chroma that reaches far out; 1.0 for empty histograms.");
    // The default method is a name and goes through MethodOf like any other. The docstring is
    // built in a temporary string that lives until this call returns; pybind11 keeps its own copy.
    m.def(
        "chromatic_adaptation_matrix",
        [](const std::array<int, 3>& color, const py::object& method) {
            Vornak::Proc::Color c {};
            unsigned char* channels[3] = {&c.red, &c.green, &c.blue};
            for (std::size_t i = 0; i < 3; ++i) {
                // The colour is taken as int so that a value such as 300 is refused with a
                // message; cast straight to unsigned char it would become 44.
                if (color[i] < 0 || color[i] > 255)
                    throw py::value_error("color: expected R, G, B from 0 to 255");
                *channels[i] = static_cast<unsigned char>(color[i]);
            }
            const std::vector<std::vector<double>> matrix
                = Vornak::Proc::GetChromaticAdaptationTransformation(c, MethodOf(method));
            py::array_t<double> out({py::ssize_t {3}, py::ssize_t {3}});
            auto view = out.mutable_unchecked<2>();
            // The nested vectors are copied element by element, because their rows are separate
            // allocations and not one block that could be copied at once.
            for (py::ssize_t r = 0; r < 3; ++r)
                for (py::ssize_t k = 0; k < 3; ++k)
                    view(r, k) = matrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)];
            return out;
        },
        py::arg("color"), py::arg("method") = "cat02",
        ("chromatic_adaptation_matrix(color, method='cat02') -> array of shape (3, 3)\n\n"
         "The library's R'G'B'-to-R'G'B' matrix (row-major, acting on (R, G, B) columns) that adapts color\n"
         "(R, G, B, 0 to 255) towards the D65 white, so that color becomes neutral. method: "
            + MethodNames()
            + ",\nor the library's number of one (0 to 4). Raises EffectError with the library's message for another "
              "number.")
            .c_str());
}
