#include "api/InMemory.h"

#include "correct/Correction.h"
#include "correct/Levels.h"
#include "correct/OptionTable.h"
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
// values after a flag. The fields are listed once, in RecordFields, for both
// directions: ByteWriter appends them, ByteReader reads and checks each one
// (a bool 0 or 1, an enumeration among its values, a number finite and in
// the range the measurement gives, a text among the names it takes), so
// that no byte of a record handed back by a user reaches Decide unchecked.
class ByteWriter {
public:
    template <typename T> void Word(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void Flag(const bool& value) { Word(static_cast<std::uint8_t>(value ? 1 : 0)); }
    template <typename Enum> void Choice(const Enum& value, Enum) { Word(value); }
    template <typename Number> void Real(const Number& value, double, double) { Word(value); }
    template <typename Number> void Whole(const Number& value, Number) { Word(value); }
    void Count(const std::uint64_t& value, std::uint64_t) { Word(value); }
    void Text(const std::string& text, std::initializer_list<const char*>)
    {
        Word(std::uint64_t {text.size()});
        out_ += text;
    }
    // Bytes of no value (a struct's padding in the first records).
    void Skip(std::size_t size) { out_.append(size, '\0'); }
    void Check(bool, const char*) { }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

class ByteReader {
public:
    explicit ByteReader(const std::string& in)
        : in_(in)
    {
    }
    template <typename T> void Word(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        Need(sizeof value);
        std::memcpy(&value, in_.data() + at_, sizeof value);
        at_ += sizeof value;
    }
    void Flag(bool& value)
    {
        std::uint8_t byte = 0;
        Word(byte);
        Check(byte <= 1, "a flag other than 0 or 1");
        value = byte == 1;
    }
    template <typename Enum> void Choice(Enum& value, Enum last)
    {
        std::underlying_type_t<Enum> number {};
        Word(number);
        Check(number >= 0 && number <= static_cast<std::underlying_type_t<Enum>>(last), "a choice out of range");
        value = static_cast<Enum>(number);
    }
    template <typename Number> void Real(Number& value, double low, double high)
    {
        Word(value);
        // NaN fails both comparisons.
        Check(double(value) >= low && double(value) <= high, "a number out of range");
    }
    template <typename Number> void Whole(Number& value, Number most)
    {
        Word(value);
        Check(value <= most, "a whole number out of range");
    }
    void Count(std::uint64_t& value, std::uint64_t most)
    {
        Word(value);
        Check(value <= most, "a list too long");
    }
    void Text(std::string& text, std::initializer_list<const char*> names)
    {
        std::uint64_t size = 0;
        Word(size);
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
        if (size > in_.size() - at_)
            throw UsageError {"not a record of decisions (too short)"};
    }
    const std::string& in_;
    std::size_t at_ = 0;
};

constexpr char kMagic[] = "autocorrect decisions 2";
// Records of the first kind end after the levels: no smoothed fractions,
// no change of the corrections (so no correction is left out as unseen).
constexpr char kMagicFirst[] = "autocorrect decisions 1";

#if defined(__x86_64__) && defined(__GLIBCXX__)
// A field added to one of these must be added to the bytes below (and the
// sizes here): without it a record read back would lose the field.
static_assert(sizeof(CorrectionOptions) == 80, "CorrectionOptions changed: see OptionFields");
static_assert(sizeof(GreyEstimate) == 280, "GreyEstimate changed: see GreyFields");
static_assert(sizeof(Measurement) == 520, "Measurement changed: see MeasurementFields");
static_assert(sizeof(PictureKind) == 16, "PictureKind changed: see KindFields");
#endif

// The largest level of a sample range's end: one past the last level.
constexpr unsigned int kLevelEnd = 256;
// Plane names of an R'G'B' record's levels.
constexpr std::initializer_list<const char*> kPlaneNames = {"RGB", "R", "G", "B"};

template <typename Io, typename Value> void Maybe(Io& io, std::optional<Value>& value, auto fields)
{
    bool present = value.has_value();
    io.Flag(present);
    if (!present) {
        value.reset();
        return;
    }
    if (!value)
        value.emplace();
    fields(*value);
}

template <typename Io, std::size_t N> void Reals(Io& io, std::array<double, N>& values, double low, double high)
{
    for (double& value : values)
        io.Real(value, low, high);
}

template <typename Io> void Range(Io& io, SampleRange& range)
{
    io.Whole(range.first, kLevelEnd);
    io.Whole(range.second, kLevelEnd);
}

template <typename Io> void OptionFields(Io& io, CorrectionOptions& o)
{
    using Methods = Vornak::Proc::SettingsEffectAutoWhiteBalance;
    io.Choice(o.levels, LevelsMode::Content);
    io.Real(o.quantiles.first, 0.0, 100.0);
    io.Real(o.quantiles.second, 0.0, 100.0);
    io.Choice(o.levelsPlanes, LevelsPlanes::All);
    io.Choice(o.range, RangeChoice::Full);
    io.Choice(o.saturation, SaturationMode::Fixed);
    io.Real(o.gain, 0.0, 4.0);
    io.Flag(o.whiteBalance);
    io.Flag(o.channelGains);
    io.Choice(o.method, Methods::Cmccat2000);
    io.Choice(o.grey, GreyMode::Pixel);
    io.Word(o.greyColor);
    io.Word(o.greyX);
    io.Word(o.greyY);
    io.Choice(o.matrix, MatrixChoice::Bt709);
    io.Real(o.strength, 0.0, 1.0);
    io.Real(o.maxGain, 0.0, 100.0);
    // As the command line takes them.
    io.Check(double(o.quantiles.first) + double(o.quantiles.second) < 100.0, "quantiles that sum to 100 or more");
    io.Check(o.maxGain == 0.0 || o.maxGain >= 1.0, "a gain cap between 0 and 1");
    io.Check(o.grey != GreyMode::Given || (o.greyColor[0] > 0 && o.greyColor[1] > 0 && o.greyColor[2] > 0),
        "a given grey with a channel at 0");
    io.Check(o.whiteBalance || o.grey == GreyMode::Auto, "a grey without the white balance");
}

// The kind of an R'G'B' picture in memory (the only kind a record is made
// for): full range unless the options said limited, the coding the options
// name.
template <typename Io> void KindFields(Io& io, PictureKind& kind, const CorrectionOptions& o)
{
    io.Choice(kind.model, ColorModel::Grey);
    io.Flag(kind.chroma);
    io.Choice(kind.coding.standard, YCbCrStandard::Bt709);
    io.Flag(kind.coding.fullRange);
    io.Skip(sizeof(YCbCrCoding) - sizeof(YCbCrStandard) - sizeof(bool));
    io.Check(kind.model == ColorModel::Rgb && kind.chroma, "a picture other than R'G'B'");
    io.Check(kind.coding.fullRange == (o.range != RangeChoice::Limited), "a range unlike the options'");
    io.Check(o.matrix == MatrixChoice::Auto
            || kind.coding.standard == (o.matrix == MatrixChoice::Bt601 ? YCbCrStandard::Bt601 : YCbCrStandard::Bt709),
        "a matrix unlike the options'");
}

// Not the grey's space: a record is of arrays, whose R'G'B' is sRGB.
template <typename Io> void GreyFields(Io& io, GreyEstimate& g, const CorrectionOptions& o)
{
    Reals(io, g.mean, 0.0, 3.0 * 255.0);
    io.Word(g.color);
    io.Word(g.pixels);
    // Distances between chromaticities (shares of R', G' and B').
    io.Real(g.castOffset, 0.0, 1.0);
    io.Real(g.spread, 0.0, 1.0);
    io.Real(g.strength, 0.0, 1.0);
    io.Text(g.source, {"estimated", "given", "pixel"});
    Reals(io, g.whitePatch, 0.0, 1.0);
    Reals(io, g.greySurfaces, 0.0, 1.0);
    Reals(io, g.shadesOfGrey, 0.0, 1.0);
    Reals(io, g.greyEdge, 0.0, 1.0);
    io.Real(g.agreement, 0.0, 180.0);
    io.Real(g.castAngle, 0.0, 180.0);
    io.Real(g.surfaceAngle, 0.0, 180.0);
    io.Real(g.veilAngle, 0.0, 180.0);
    Reals(io, g.highlights, 0.0, 255.0);
    io.Flag(g.clipLimited);
    io.Real(g.mixing, 0.0, 1.0);
    const char* source = o.grey == GreyMode::Auto ? "estimated" : o.grey == GreyMode::Given ? "given" : "pixel";
    io.Check(g.source == source, "a grey from another source than the options'");
    io.Check(o.grey != GreyMode::Given || g.color == o.greyColor, "a grey unlike the one given");
    io.Check(o.grey != GreyMode::Pixel || (g.color[0] > 0 && g.color[1] > 0 && g.color[2] > 0),
        "a pixel's grey with a channel at 0");
}

// Values by plane name (Measurement::levels, levelsFraction): a count, then
// name and value for each.
template <typename Io, typename Value>
void ByPlane(Io& io, std::vector<std::pair<std::string, Value>>& values, auto fields)
{
    std::uint64_t planes = values.size();
    io.Count(planes, kPlaneNames.size());
    values.resize(static_cast<std::size_t>(planes));
    for (auto& [plane, value] : values) {
        io.Text(plane, kPlaneNames);
        fields(value);
    }
}

// What Measure gives for an R'G'B' picture: a grey when the white balance is
// on, the content's measure when the levels or the automatic saturation
// are, the channels' ends for the default levels, the levels of the planes
// the options name, the saturation's measures for the automatic
// saturation. A measure may be missing (nothing to measure), never one of
// a correction that is off.
template <typename Io>
void MeasurementFields(Io& io, Measurement& m, const PictureKind& kind, const CorrectionOptions& o, bool first)
{
    Maybe(io, m.grey, [&](GreyEstimate& g) { GreyFields(io, g, o); });
    io.Check(m.grey.has_value() == o.whiteBalance, "a grey unlike the options'");
    Maybe(io, m.content, [&](ContentMeasure& c) {
        Range(io, c.pair);
        io.Whole(c.median, 255u);
        Range(io, c.extremes);
    });
    const bool autoSaturation = o.saturation == SaturationMode::Auto;
    io.Check(!m.content || o.levels != LevelsMode::Off || autoSaturation, "a content measure for no correction");
    Maybe(io, m.channelEnds, [&](ChannelEndsMeasure& e) {
        Reals(io, e.black, 0.0, kLevelEnd);
        Reals(io, e.white, 0.0, kLevelEnd);
        Reals(io, e.darkSurface, 0.0, kLevelEnd);
    });
    io.Check(!m.channelEnds || o.ContentLevels(), "channels' ends for other levels");
    // The library's estimate: 0.85 for vivid chroma to 1.15 for dull.
    Maybe(io, m.gain, [&](double& gain) { io.Real(gain, 0.85, 1.15); });
    // A faded picture's colour is raised by at most 1.5, never lowered.
    Maybe(io, m.colourBack, [&](double& gain) { io.Real(gain, 1.0, 1.5); });
    Maybe(io, m.reach, [&](unsigned int& reach) { io.Whole(reach, 128u); });
    Maybe(io, m.saturationLimit, [&](double& limit) { io.Real(limit, 1.0, 1.5); });
    io.Check(autoSaturation || (!m.gain && !m.colourBack && !m.reach && !m.saturationLimit),
        "a saturation measure without the automatic saturation");
    ByPlane(io, m.levels, [&](SampleRange& range) { Range(io, range); });
    const std::vector<std::string> names
        = o.levels == LevelsMode::Off ? std::vector<std::string> {} : LevelsPlanesOf(kind, o);
    io.Check(m.levels.size() == names.size()
            && std::equal(names.begin(), names.end(), m.levels.begin(),
                [](const auto& name, const auto& level) { return name == level.first; }),
        "levels of other planes than the options'");
    if (first)
        return;
    ByPlane(io, m.levelsFraction, [&](std::array<double, 2>& fraction) { Reals(io, fraction, -0.5, 0.5); });
    for (const auto& [plane, fraction] : m.levelsFraction)
        io.Check(m.Levels(plane) != nullptr, "a fraction of a plane without levels");
    Maybe(io, m.change, [&](ChangeMeasure& c) {
        io.Real(c.mean, 0.0, 255.0);
        io.Real(c.largest, 0.0, 255.0);
    });
    io.Check(!m.change || (TriesUnseen(kind, o) && m.change->mean <= m.change->largest),
        "a change the options do not measure");
}

} // namespace

const std::vector<std::string>& InMemoryOptionNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> shown;
        for (const OptionSpec& option : OptionTable())
            if (option.frontEnds & kInMemory)
                shown.push_back(option.name);
        shown.push_back("threads");
        return shown;
    }();
    return names;
}

void SetOption(InMemoryOptions& options, const std::string& given, const std::string& value)
{
    std::string name = given;
    std::replace(name.begin(), name.end(), '_', '-');
    if (name == "threads") {
        const std::optional<std::uint64_t> threads = WholeNumber(value);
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
    const unsigned int bands = std::max(1u, std::min(threads, units));
    if (bands == 1) {
        Apply(frame, decisions);
        return;
    }
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> failures(bands);
    for (unsigned int band = 0; band < bands; ++band) {
        const auto first = static_cast<unsigned int>(std::uint64_t {units} * band / bands);
        const auto last = static_cast<unsigned int>(std::uint64_t {units} * (band + 1) / bands);
        workers.emplace_back([&, band, first, last] {
            try {
                ApplyPart(frame, decisions, first, last);
            } catch (...) {
                failures[band] = std::current_exception();
            }
        });
    }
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
    return DecisionsJson(decisions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RecordToBytes(const Decisions& d, const CorrectionOptions& options)
{
    ByteWriter out;
    out.Text(kMagic, {});
    CorrectionOptions o = options;
    PictureKind kind = d.kind;
    Measurement m = d.measured;
    OptionFields(out, o);
    KindFields(out, kind, o);
    MeasurementFields(out, m, kind, o, false);
    return out.Take();
}

Decisions RecordFromBytes(const std::string& bytes, CorrectionOptions& options)
{
    ByteReader in(bytes);
    std::string magic;
    in.Text(magic, {kMagic, kMagicFirst});
    CorrectionOptions o;
    PictureKind kind;
    Measurement m;
    OptionFields(in, o);
    KindFields(in, kind, o);
    MeasurementFields(in, m, kind, o, magic == kMagicFirst);
    if (!in.AtEnd())
        throw UsageError {"not a record of decisions (bytes after its end)"};
    options = o;
    return Decide(kind, m, m, o, false);
}

} // namespace autocorrect
