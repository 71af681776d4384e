#include "run/InMemory.h"

#include "correct/Correction.h"
#include "correct/Options.h"
#include "report/Stats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <type_traits>

namespace autocorrect {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

[[noreturn]] void Bad(const std::string& name, const std::string& value, const std::string& expected)
{
    throw UsageError {"--" + name + "=" + value + ": expected " + expected};
}

bool ParseFinite(const std::string& text, double& value)
{
    std::size_t used = 0;
    try {
        value = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    return !text.empty() && used == text.size() && std::isfinite(value);
}

template <typename Enum>
Enum Choose(const std::string& name, const std::string& value, const std::map<std::string, Enum>& choices)
{
    const auto found = choices.find(Lower(value));
    if (found != choices.end())
        return found->second;
    std::string shown;
    for (const auto& choice : choices)
        shown += (shown.empty() ? "" : " | ") + choice.first;
    Bad(name, value, shown);
}

// Bytes of a record: plain values as they lie in memory (a record is read
// back by the same build), strings and vectors with their length first.
class ByteWriter {
public:
    template <typename T> void Put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* bytes = reinterpret_cast<const char*>(&value);
        out_.append(bytes, sizeof value);
    }
    void Put(const std::string& text)
    {
        Put(std::uint64_t {text.size()});
        out_ += text;
    }
    template <typename A, typename B> void Put(const std::pair<A, B>& value)
    {
        Put(value.first);
        Put(value.second);
    }
    void Put(const ContentMeasure& value)
    {
        Put(value.pair);
        Put(value.median);
        Put(value.extremes);
    }
    template <typename T> void Put(const std::optional<T>& value)
    {
        Put(value.has_value());
        if (value)
            Put(*value);
    }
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
    template <typename T> void Get(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        Need(sizeof value);
        std::memcpy(&value, in_.data() + at_, sizeof value);
        at_ += sizeof value;
    }
    void Get(std::string& text)
    {
        std::uint64_t size = 0;
        Get(size);
        Need(size);
        text.assign(in_, at_, static_cast<std::size_t>(size));
        at_ += static_cast<std::size_t>(size);
    }
    template <typename A, typename B> void Get(std::pair<A, B>& value)
    {
        Get(value.first);
        Get(value.second);
    }
    void Get(ContentMeasure& value)
    {
        Get(value.pair);
        Get(value.median);
        Get(value.extremes);
    }
    template <typename T> void Get(std::optional<T>& value)
    {
        bool present = false;
        Get(present);
        value.reset();
        if (present)
            Get(value.emplace());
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
static_assert(sizeof(Measurement) == 520, "Measurement changed: see RecordToBytes");
static_assert(sizeof(PictureKind) == 16, "PictureKind changed: see RecordToBytes");
#endif

// Values by plane name (Measurement::levels, levelsFraction): a count, then
// name and value for each.
template <typename Value> void PutByPlane(ByteWriter& out, const std::vector<std::pair<std::string, Value>>& values)
{
    out.Put(std::uint64_t {values.size()});
    for (const auto& [plane, value] : values) {
        out.Put(plane);
        out.Put(value);
    }
}
template <typename Value> void GetByPlane(ByteReader& in, std::vector<std::pair<std::string, Value>>& values)
{
    std::uint64_t planes = 0;
    in.Get(planes);
    if (planes > 16)
        throw UsageError {"not a record of decisions (planes)"};
    values.resize(static_cast<std::size_t>(planes));
    for (auto& [plane, value] : values) {
        in.Get(plane);
        in.Get(value);
    }
}

// The grey estimate field by field (it holds a string).
// Not the grey's space: a record is of arrays, whose R'G'B' is sRGB.
template <typename Io, typename Grey> void GreyFields(Io& io, Grey& g)
{
    io(g.mean, g.color, g.pixels, g.castOffset, g.spread, g.strength, g.source, g.whitePatch, g.greySurfaces,
        g.shadesOfGrey, g.greyEdge, g.agreement, g.castAngle, g.surfaceAngle, g.veilAngle, g.highlights, g.clipLimited,
        g.mixing);
}

template <typename Io, typename Options> void OptionFields(Io& io, Options& o)
{
    io(o.levels, o.quantiles, o.levelsPlanes, o.range, o.saturation, o.gain, o.whiteBalance, o.channelGains, o.method,
        o.grey, o.greyColor, o.greyX, o.greyY, o.matrix, o.strength, o.maxGain);
}

} // namespace

const std::vector<std::string>& InMemoryOptionNames()
{
    static const std::vector<std::string> names = {"strength", "white-balance", "levels", "levels-planes", "saturation",
        "grey", "matrix", "range", "max-gain", "threads"};
    return names;
}

void SetOption(InMemoryOptions& options, const std::string& given, const std::string& value)
{
    std::string name = given;
    std::replace(name.begin(), name.end(), '_', '-');
    CorrectionOptions& c = options.corrections;
    if (name == "strength") {
        double strength = 0;
        if (!ParseFinite(value, strength) || strength < 0.0 || strength > 1.0)
            Bad(name, value, "a number from 0 to 1");
        c.strength = strength;
    } else if (name == "max-gain") {
        double gain = 0;
        if (!ParseFinite(value, gain) || !(gain == 0.0 || (gain >= 1.0 && gain <= 100.0)))
            Bad(name, value, "0 or a number from 1 to 100");
        c.maxGain = gain;
    } else if (name == "threads") {
        if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos
            || std::stoul(value) < 1 || std::stoul(value) > 256)
            Bad(name, value, "a whole number from 1 to 256");
        options.threads = static_cast<unsigned int>(std::stoul(value));
    } else if (name == "white-balance") {
        using Methods = Vornak::Proc::SettingsEffectAutoWhiteBalance;
        const std::string lower = Lower(value);
        if (lower == "off") {
            c.whiteBalance = false;
        } else if (lower == "gains") {
            c.whiteBalance = true;
            c.channelGains = true;
            c.method = Methods::Cat02;
        } else {
            c.method = Choose<Method>(name, value,
                {{"cat02", Methods::Cat02}, {"von-kries", Methods::VonKries}, {"bradford", Methods::Bradford},
                    {"sharp", Methods::Sharp}, {"cmccat2000", Methods::Cmccat2000}, {"gains", Methods::Cat02},
                    {"off", Methods::Cat02}});
            c.whiteBalance = true;
            c.channelGains = false;
        }
    } else if (name == "levels") {
        ParseLevels(value, c);
    } else if (name == "saturation") {
        ParseSaturation(value, c);
    } else if (name == "grey") {
        ParseGrey(value, c);
    } else if (name == "levels-planes") {
        c.levelsPlanes = Choose<LevelsPlanes>(name, value, {{"luma", LevelsPlanes::Luma}, {"all", LevelsPlanes::All}});
    } else if (name == "range") {
        c.range = Choose<RangeChoice>(
            name, value, {{"auto", RangeChoice::Auto}, {"limited", RangeChoice::Limited}, {"full", RangeChoice::Full}});
    } else if (name == "matrix") {
        c.matrix = Choose<MatrixChoice>(
            name, value, {{"auto", MatrixChoice::Auto}, {"601", MatrixChoice::Bt601}, {"709", MatrixChoice::Bt709}});
    } else {
        throw UsageError {"--" + name + ": unknown option"};
    }
}

void CheckOptions(const InMemoryOptions& options)
{
    if (!options.corrections.whiteBalance && options.corrections.grey != GreyMode::Auto)
        throw UsageError {"--grey has no effect with --white-balance=off"};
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
    const auto put = [&out](const auto&... values) { (out.Put(values), ...); };
    out.Put(std::string(kMagic));
    CorrectionOptions o = options;
    OptionFields(put, o);
    put(d.kind.model, d.kind.chroma, d.kind.coding);
    const Measurement& m = d.measured;
    out.Put(m.grey.has_value());
    if (m.grey) {
        GreyEstimate g = *m.grey;
        GreyFields(put, g);
    }
    put(m.content, m.channelEnds, m.gain, m.colourBack, m.reach, m.saturationLimit);
    PutByPlane(out, m.levels);
    PutByPlane(out, m.levelsFraction);
    put(m.change);
    return out.Take();
}

Decisions RecordFromBytes(const std::string& bytes, CorrectionOptions& options)
{
    ByteReader in(bytes);
    const auto get = [&in](auto&... values) { (in.Get(values), ...); };
    std::string magic;
    in.Get(magic);
    const bool first = magic == kMagicFirst;
    if (magic != kMagic && !first)
        throw UsageError {"not a record of decisions"};
    OptionFields(get, options);
    PictureKind kind;
    get(kind.model, kind.chroma, kind.coding);
    Measurement m;
    bool grey = false;
    in.Get(grey);
    if (grey)
        GreyFields(get, m.grey.emplace());
    get(m.content, m.channelEnds, m.gain, m.colourBack, m.reach, m.saturationLimit);
    GetByPlane(in, m.levels);
    if (!first) {
        GetByPlane(in, m.levelsFraction);
        get(m.change);
    }
    if (!in.AtEnd())
        throw UsageError {"not a record of decisions (bytes after its end)"};
    return Decide(kind, m, m, options, false);
}

} // namespace autocorrect
