/*
 * Corrects one picture held in memory, and turns a record of decisions into bytes and back.
 * CorrectInPlace measures the frame and hands the decisions to ApplyInBands, which shares the rows
 * among threads and finishes on the calling thread. RecordToBytes and RecordFromBytes run the same
 * field lists through ByteWriter and ByteReader, so the two classes must take the same calls and
 * agree on the layout of each value. The decisions themselves are not stored: Decide makes them
 * again from the options, kind and measurement read. Options set by name pass through a
 * CorrectionSettings, where the shared option table works on them.
 */
#include "api/InMemory.h"

#include "correct/Correction.h"
#include "correct/Levels.h"
#include "correct/OptionTable.h"
#include "correct/RecordFields.h"
#include "correct/Unseen.h"
#include "report/Stats.h"
#include "run/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <type_traits>

namespace autocorrect {

namespace {

// A record's bytes: each value as it lies in memory (a record is read back
// by the same build), texts and lists with their length first, optional
// values after a flag. The fields are listed once (correct/RecordFields.h)
// for both directions: ByteWriter appends them, ByteReader reads and checks
// each one (a bool 0 or 1, an enumeration among its values, a number finite
// and in the range the measurement gives, a text among the names it takes),
// so that no byte of a record handed back by a user reaches Decide
// unchecked.
class ByteWriter : public fields::Ignore {
public:
    template <typename T> void Word(const char*, const T& value, unsigned int = 0)
    {
        // A type that owns memory, such as a string, would store a pointer here instead of its
        // contents.
        static_assert(std::is_trivially_copyable_v<T>);
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void Flag(const char*, const bool& value, unsigned int = 0) { Word("", static_cast<std::uint8_t>(value ? 1 : 0)); }
    template <typename Enum> void Choice(const char*, const Enum& value, Enum, unsigned int = 0) { Word("", value); }
    template <typename Number> void Real(const char*, const Number& value, double, double, unsigned int = 0)
    {
        Word("", value);
    }
    template <std::size_t N>
    void Reals(const char*, const std::array<double, N>& values, double, double, unsigned int = 0)
    {
        for (const double value : values)
            Word("", value);
    }
    template <typename Number> void Whole(const char*, const Number& value, Number, unsigned int = 0)
    {
        Word("", value);
    }
    // The length takes 8 bytes whatever the text, so "ab" becomes 10 bytes. The list of names is
    // not checked on writing, only by ByteReader.
    void Text(const char*, const std::string& text, std::initializer_list<const char*>, unsigned int = 0)
    {
        Word("", std::uint64_t {text.size()});
        out_ += text;
    }
    // Bytes of no value (a struct's padding in the first records).
    void Skip(std::size_t size) { out_.append(size, '\0'); }
    template <typename Value, typename Fields, typename When>
    void Maybe(const char*, std::optional<Value>& value, Fields fields, unsigned int, When)
    {
        Flag("", value.has_value());
        if (value)
            fields(*value);
    }
    template <typename Value, typename Fields>
    void ByPlane(std::vector<std::pair<std::string, Value>>& values, Fields fields)
    {
        Word("", std::uint64_t {values.size()});
        for (auto& [plane, value] : values) {
            Text("", plane, {});
            fields(value);
        }
    }
    // Moves the bytes out, so it is the last call on a writer.
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

// Keeps a reference to the bytes, which must outlive the reader. at_ moves only after Need has
// found enough bytes, so it never passes the end.
class ByteReader : public fields::Ignore {
public:
    static constexpr bool kChecks = true;

    explicit ByteReader(const std::string& in)
        : in_(in)
    {
    }
    template <typename T> void Word(const char*, T& value, unsigned int = 0)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        Need(sizeof value);
        std::memcpy(&value, in_.data() + at_, sizeof value);
        at_ += sizeof value;
    }
    // Read as a byte and compared first, because a bool holding anything but 0 or 1 would be
    // undefined behaviour.
    void Flag(const char*, bool& value, unsigned int = 0)
    {
        std::uint8_t byte = 0;
        Word("", byte);
        Check(byte <= 1, "a flag other than 0 or 1");
        value = byte == 1;
    }
    // The number is checked before it becomes an Enum. Only the range 0 to last is tested, so the
    // enumeration must run from 0 without gaps and last must be its highest value.
    template <typename Enum> void Choice(const char*, Enum& value, Enum last, unsigned int = 0)
    {
        std::underlying_type_t<Enum> number {};
        Word("", number);
        Check(number >= 0 && number <= static_cast<std::underlying_type_t<Enum>>(last), "a choice out of range");
        value = static_cast<Enum>(number);
    }
    template <typename Number> void Real(const char*, Number& value, double low, double high, unsigned int = 0)
    {
        Word("", value);
        // NaN fails both comparisons.
        Check(double(value) >= low && double(value) <= high, "a number out of range");
    }
    template <std::size_t N>
    void Reals(const char*, std::array<double, N>& values, double low, double high, unsigned int = 0)
    {
        for (double& value : values)
            Real("", value, low, high);
    }
    template <typename Number> void Whole(const char*, Number& value, Number most, unsigned int = 0)
    {
        Word("", value);
        Check(value <= most, "a whole number out of range");
    }
    void Text(const char*, std::string& text, std::initializer_list<const char*> names, unsigned int = 0)
    {
        std::uint64_t size = 0;
        Word("", size);
        // Tested before the assignment, so a wrong length ends in an error rather than in a huge
        // allocation or a silently shortened text.
        Need(size);
        text.assign(in_, at_, static_cast<std::size_t>(size));
        at_ += static_cast<std::size_t>(size);
        Check(std::find(names.begin(), names.end(), text) != names.end(), "an unknown name");
    }
    void Skip(std::size_t size)
    {
        Need(size);
        at_ += size;
    }
    template <typename Value, typename Fields, typename When>
    void Maybe(const char*, std::optional<Value>& value, Fields fields, unsigned int, When)
    {
        bool present = false;
        Flag("", present);
        // A value left from before must not survive a flag of 0; with a flag of 1, emplace makes a
        // new one for fields to fill.
        value.reset();
        if (present)
            fields(value.emplace());
    }
    // A count, then name and value for each.
    template <typename Value, typename Fields>
    void ByPlane(std::vector<std::pair<std::string, Value>>& values, Fields fields)
    {
        std::uint64_t planes = 0;
        Word("", planes);
        // Checked before the resize, so that a wrong count cannot ask for a huge list.
        Check(planes <= fields::kPlaneNames.size(), "a list too long");
        values.resize(static_cast<std::size_t>(planes));
        for (auto& [plane, value] : values) {
            Text("", plane, fields::kPlaneNames);
            fields(value);
        }
    }
    // Most callers have already read the value, so the byte named in the message is the one after
    // it.
    void Check(bool good, const char* what) const
    {
        if (!good)
            throw UsageError {
                std::string("not a record of decisions (") + what + " at byte " + std::to_string(at_) + ")"};
    }
    bool AtEnd() const { return at_ == in_.size(); }

private:
    void Need(std::uint64_t size) const
    {
        // Written as a subtraction because at_ + size could wrap for a 64-bit length taken from
        // the bytes; at_ is at most in_.size(), so the difference cannot wrap.
        if (size > in_.size() - at_)
            throw UsageError {"not a record of decisions (too short)"};
    }
    const std::string& in_;
    std::size_t at_ = 0;
};

// Written as a Text, so its 23 characters follow 8 bytes of length. New records carry this one;
// both are accepted on reading.
constexpr char kMagic[] = "autocorrect decisions 2";
// Records of the first kind end after the levels: no smoothed fractions,
// no change of the corrections (so no correction is left out as unseen).
constexpr char kMagicFirst[] = "autocorrect decisions 1";

#if defined(__x86_64__) && defined(__GLIBCXX__)
// A field added to one of these must be added to its list
// (correct/RecordFields.h, and the size here): without it a record read
// back would lose the field.
static_assert(sizeof(CorrectionOptions) == 80, "CorrectionOptions changed: see OptionFields");
static_assert(sizeof(GreyEstimate) == 280, "GreyEstimate changed: see GreyFields");
static_assert(sizeof(Measurement) == 520, "Measurement changed: see MeasurementFields");
static_assert(sizeof(PictureKind) == 16, "PictureKind changed: see KindFields");
#endif

} // namespace

const std::vector<std::string>& InMemoryOptionNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> shown;
        for (const OptionSpec& option : OptionTable())
            if (option.frontEnds & kInMemory)
                shown.push_back(option.name);
        // SetOption handles this name itself before it looks in the table, so it is added by hand.
        shown.push_back("threads");
        return shown;
    }();
    return names;
}

// The corrections are changed in a copy and stored back last, so a value that throws leaves
// options as they were.
void SetOption(InMemoryOptions& options, const std::string& given, const std::string& value)
{
    std::string name = given;
    std::replace(name.begin(), name.end(), '_', '-');
    if (name == "threads") {
        const std::optional<std::uint64_t> threads = WholeNumber(value);
        // BadValue must not return, since *threads is read right after it.
        if (!threads || *threads < 1 || *threads > kMostThreads)
            BadValue(name, value, "a whole number from 1 to " + std::to_string(kMostThreads));
        options.threads = static_cast<unsigned int>(*threads);
        return;
    }
    const OptionSpec* option = FindOption(name);
    if (!option || !(option->frontEnds & kInMemory))
        throw UsageError {"--" + name + ": unknown option"};
    CorrectionSettings settings;
    settings.corrections = options.corrections;
    SetOption(*option, settings, value);
    options.corrections = settings.corrections;
}

void CheckOptions(const InMemoryOptions& options)
{
    CorrectionSettings settings;
    settings.corrections = options.corrections;
    CheckSettings(settings);
}

void ApplyInBands(Frame& frame, const Decisions& decisions, unsigned int threads)
{
    const unsigned int units = ApplyUnits(frame);
    // The lower bound of 1 covers a thread count of 0 and a frame without units; the upper one
    // keeps each band from being empty.
    const unsigned int bands = std::max(1u, std::min(threads, units));
    if (bands == 1) {
        Apply(frame, decisions);
        return;
    }
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> failures(bands);
    for (unsigned int band = 0; band < bands; ++band) {
        // Each band ends where the next begins, and the last ends at units. 10 units in 4 bands
        // split at 0, 2, 5, 7 and 10; the product is taken in 64 bits so that it cannot overflow.
        const auto first = static_cast<unsigned int>(std::uint64_t {units} * band / bands);
        const auto last = static_cast<unsigned int>(std::uint64_t {units} * (band + 1) / bands);
        // band, first and last are copied because they change or end with each pass; the rest may
        // be captured by reference since the threads are joined before the function returns.
        workers.emplace_back([&, band, first, last] {
            try {
                ApplyPart(frame, decisions, first, last);
            } catch (...) {
                // An exception leaving a thread would end the program. Each worker writes only its
                // own slot, so no lock is needed.
                failures[band] = std::current_exception();
            }
        });
    }
    // All threads are joined before anything is rethrown, because destroying a joinable thread
    // ends the program. Of several failures, the one of the lowest band is reported, and the frame
    // may then be partly corrected.
    for (std::thread& worker : workers)
        worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    FinishApply(frame, decisions);
}

Decisions CorrectInPlace(Frame& frame, const InMemoryOptions& options)
{
    Decisions decisions = Measure(frame, options.corrections);
    ApplyInBands(frame, decisions, options.threads);
    return decisions;
}

std::string DecisionsStats(const Decisions& decisions)
{
    // An indent of -1 keeps the JSON on one line, and bytes that are not valid UTF-8 are replaced
    // rather than making dump throw.
    return DecisionsJson(decisions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RecordToBytes(const Decisions& d, const CorrectionOptions& options)
{
    ByteWriter out;
    std::string magic = kMagic;
    out.Text("", magic, {});
    // Copies, because the field lists serve both directions and so take values they could change.
    CorrectionOptions o = options;
    PictureKind kind = d.kind;
    Measurement m = d.measured;
    fields::OptionFields(out, o);
    fields::KindFields(out, kind, o);
    fields::MeasurementFields(out, m, kind, o);
    return out.Take();
}

// The options are read first because the lists for the kind and the measurement depend on them.
// The caller's options are assigned only after every check, so bytes that are refused leave them
// untouched.
Decisions RecordFromBytes(const std::string& bytes, CorrectionOptions& options)
{
    ByteReader in(bytes);
    std::string magic;
    in.Text("", magic, {kMagic, kMagicFirst});
    CorrectionOptions o;
    PictureKind kind;
    Measurement m;
    fields::OptionFields(in, o);
    fields::KindFields(in, kind, o);
    fields::MeasurementFields(in, m, kind, o, magic == kMagicFirst);
    if (!in.AtEnd())
        throw UsageError {"not a record of decisions (bytes after its end)"};
    options = o;
    return Decide(kind, m, m, o, false);
}

} // namespace autocorrect
