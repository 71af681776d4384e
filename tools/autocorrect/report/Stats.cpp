#include "report/Stats.h"

#include "correct/RecordFields.h"
#include "correct/WhiteBalance.h"
#include "run/Pipeline.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace autocorrect {

namespace {

using Json = nlohmann::ordered_json;

Json Pair(const SampleRange& range)
{
    return Json::array({range.first, range.second});
}

Json MatrixJson(const Matrix3& matrix)
{
    Json rows = Json::array();
    for (const auto& row : matrix)
        rows.push_back(Json::array({row[0], row[1], row[2]}));
    return rows;
}

const char* StandardName(YCbCrStandard standard)
{
    return standard == YCbCrStandard::Bt709 ? "bt709" : "bt601";
}

} // namespace

namespace {

// The fields that --stats shows (fields::kStats), each under its name, into
// a JSON object: "group.field" into the object group where the decided part
// made it, a group of fields into the object of its name where there is
// one. A key already there keeps its place.
class StatsWriter : public fields::Ignore {
public:
    explicit StatsWriter(Json& target)
        : target_(&target)
    {
    }
    template <typename T> void Word(const char* name, T& value, unsigned int tags = 0) { Put(name, value, tags); }
    void Flag(const char* name, bool& value, unsigned int tags = 0) { Put(name, value, tags); }
    template <typename Number> void Real(const char* name, Number& value, double, double, unsigned int tags = 0)
    {
        Put(name, value, tags);
    }
    template <std::size_t N>
    void Reals(const char* name, std::array<double, N>& values, double, double, unsigned int tags = 0)
    {
        Put(name, values, tags);
    }
    template <typename Number> void Whole(const char* name, Number& value, Number, unsigned int tags = 0)
    {
        Put(name, value, tags);
    }
    void Text(const char* name, std::string& text, std::initializer_list<const char*>, unsigned int tags = 0)
    {
        Put(name, text, tags);
    }
    template <typename Value, typename Fields, typename When>
    void Maybe(const char* name, std::optional<Value>& value, Fields fields, unsigned int tags, When)
    {
        if (!(tags & fields::kStats))
            return;
        if constexpr (std::is_arithmetic_v<Value>) {
            // A number that was not measured is null.
            Put(name, value ? Json(*value) : Json(nullptr), tags);
        } else {
            Json* group = Group(name);
            if (!group || !value)
                return;
            Json* outer = target_;
            target_ = group;
            fields(*value);
            target_ = outer;
        }
    }

private:
    template <typename Value> void Put(const std::string& name, const Value& value, unsigned int tags)
    {
        if (!(tags & fields::kStats))
            return;
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
            (*target_)[name] = value;
        } else if (Json* group = Group(name.substr(0, dot))) {
            (*group)[name.substr(dot + 1)] = value;
        }
    }
    Json* Group(const std::string& name) const
    {
        const auto found = target_->find(name);
        return found != target_->end() && found->is_object() ? &*found : nullptr;
    }

    Json* target_;
};

} // namespace

Json DecisionsJson(const Decisions& d)
{
    Json json;
    json["matrix_coefficients"] = StandardName(d.kind.coding.standard);
    json["range"] = d.kind.coding.fullRange ? "full" : "limited";
    Json levels = Json::array();
    for (const PlaneLevels& l : d.levels) {
        levels.push_back({{"plane", l.plane}, {"own", Pair(l.own)}, {"used", Pair(l.used)},
            {"measured", Pair(l.stretch)}, {"legal", Pair(l.legal)}, {"target", Pair(l.target)},
            {"fell_back_to_full", l.stretched && l.target != l.legal}, {"stretched", l.stretched}, {"why", l.reason}});
        if (l.Fractional())
            levels.back()["measured_exact"] = Json::array({l.Black(), l.White()});
    }
    json["levels_mode"] = d.levelsMode;
    json["levels"] = levels;
    // The decided part, with the places of the measured fields that the
    // field list fills (correct/RecordFields.h).
    if (!d.channelEnds.empty())
        json["channel_ends"] = {{"mode", d.channelEnds}, {"trust", d.channelEndsTrust}, {"why", d.channelEndsReason}};
    json["saturation"] = {{"applied", d.Saturated()}, {"gain", d.gain}, {"own_gain", nullptr}, {"d", nullptr},
        {"why", d.saturationReason}};
    Json balance = {{"applied", d.WhiteBalanced()}};
    if (d.grey) {
        balance["grey_source"] = nullptr;
        balance["grey"] = nullptr;
        GreyEstimate grey = *d.grey;
        StatsWriter writer(balance);
        fields::GreyFields(writer, grey, CorrectionOptions {});
    }
    if (d.matrix)
        balance["matrix"] = MatrixJson(*d.matrix);
    balance["why"] = d.whiteBalanceReason;
    json["white_balance"] = balance;
    if (d.measured.change)
        json["change"] = {{"mean", nullptr}, {"largest", nullptr}, {"left_alone", !d.leftAloneReason.empty()},
            {"why", d.leftAloneReason}};
    Measurement measured = d.measured;
    StatsWriter writer(json);
    fields::MeasurementFields(writer, measured, d.kind, CorrectionOptions {});
    return json;
}

std::string FrameStatsLine(const FrameReport& report, const std::string& file)
{
    Json json;
    json["file"] = file;
    json["frame"] = report.index;
    const Json decisions = DecisionsJson(*report.decisions);
    for (const auto& [key, value] : decisions.items())
        json[key] = value;
    json["scene_cut"] = report.sceneCut;
    json["scene_change"]
        = {{"value", report.change.Value()}, {"structure", report.change.structure}, {"colour", report.change.colour}};
    if (!report.legal.empty()) {
        Json outside;
        for (const LegalShare& share : report.legal)
            outside[share.plane] = {{"before", share.before}, {"after", share.after}};
        json["outside_legal"] = outside;
    }
    if (!report.md5.empty())
        json["md5"] = report.md5;
    // Bytes that are not UTF-8 (a file name) are replaced, not refused.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CorrectionJson(const Decisions& d)
{
    static const char* const kYCbCr[] = {"Y", "Cb", "Cr"};
    static const char* const kRgb[] = {"R", "G", "B"};
    const std::size_t planes = d.kind.model == ColorModel::Rgb ? 3 : (d.kind.chroma ? 3 : 1);
    Json tables = Json::array();
    for (std::size_t p = 0; p < planes; ++p) {
        Json table = Json::array();
        for (std::size_t v = 0; v < 256; ++v)
            table.push_back(d.planeTables[p] ? (*d.planeTables[p])[v] : v);
        tables.push_back({{"plane", d.kind.model == ColorModel::Rgb ? kRgb[p] : kYCbCr[p]},
            {"changed", d.planeTables[p].has_value()}, {"table", table}});
    }
    Json json;
    json["tables"] = tables;
    json["uv_gain"] = d.Saturated() ? d.gain : 1.0;
    json["matrix"] = MatrixJson(d.matrix.value_or(Matrix3 {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
    json["matrix_coefficients"] = StandardName(d.kind.coding.standard);
    json["range"] = d.kind.coding.fullRange ? "full" : "limited";
    json["order"] = "matrix, tables, uv_gain";
    return json.dump(2) + "\n";
}

namespace {

// A plane as a photographer names it.
std::string PlaneName(const std::string& plane)
{
    if (plane == "RGB")
        return "R'G'B'";
    if (plane == "R" || plane == "G" || plane == "B" || plane == "Y")
        return plane + "'";
    return plane;
}

// How much of the white balance was made: in full, by a part, or not.
std::string WhiteBalanceDone(const Decisions& d)
{
    if (!d.WhiteBalanced() || !d.grey)
        return "not corrected";
    if (d.grey->strength >= 0.995)
        return "corrected in full";
    return "corrected by " + std::to_string(static_cast<int>(std::lround(d.grey->strength * 100))) + " %";
}

// What the levels did to one plane: "74..202 stretched to 0..255".
std::string LevelsDone(const PlaneLevels& l)
{
    if (!l.stretched)
        return "left as they are";
    char text[96];
    std::snprintf(text, sizeof text, "%u..%u stretched to %u..%u", l.stretch.first, l.stretch.second - 1,
        l.target.first, l.target.second - 1);
    return text;
}

// What the saturation did: the colour raised or lowered by a share.
std::string ColourDone(const Decisions& d)
{
    if (!d.Saturated() || d.gain == 1.0)
        return "left as it is";
    char text[64];
    const double change = (d.gain - 1.0) * 100.0;
    std::snprintf(
        text, sizeof text, "%s by %.0f %% (gain %.3g)", change > 0 ? "raised" : "lowered", std::fabs(change), d.gain);
    return text;
}

} // namespace

std::string DecisionsText(const Decisions& d)
{
    std::string text;
    if (d.grey) {
        const GreyEstimate& g = *d.grey;
        const char* how = g.source == "given" ? "given" : g.source == "pixel" ? "read at the pixel" : "estimated";
        char line[160];
        std::snprintf(line, sizeof line,
            "white balance: %s, the grey %s as R' %.1f, G' %.1f, B' %.1f: ", WhiteBalanceDone(d).c_str(), how,
            g.mean[0], g.mean[1], g.mean[2]);
        text += line + d.whiteBalanceReason + "\n";
    } else if (!d.whiteBalanceReason.empty()) {
        text += "white balance: " + d.whiteBalanceReason + "\n";
    }
    if (!d.channelEnds.empty())
        text += std::string("black point: ")
            + (d.channelEnds == "each channel" ? "each channel's black set on its own" : "one curve for R', G' and B'")
            + ": " + d.channelEndsReason + "\n";
    for (const PlaneLevels& l : d.levels)
        text += "levels (" + PlaneName(l.plane) + "): " + LevelsDone(l) + ": " + l.reason + "\n";
    if (!d.saturationReason.empty())
        text += "colour: " + ColourDone(d) + ": " + d.saturationReason + "\n";
    return text;
}

std::string DecisionsSummary(const Decisions& d)
{
    std::string text = "white balance " + WhiteBalanceDone(d);
    std::string stretched;
    for (const PlaneLevels& l : d.levels)
        if (l.stretched)
            stretched += (stretched.empty() ? "" : ", ") + PlaneName(l.plane) + " " + LevelsDone(l);
    text += "; levels " + (stretched.empty() ? std::string("left as they are") : stretched);
    text += "; colour " + ColourDone(d);
    return text;
}

void StreamCounts::Add(const FrameReport& report)
{
    // The first frame starts the stream, not a scene.
    cuts += report.sceneCut && frames > 0 ? 1 : 0;
    ++frames;
    whiteBalanced += report.decisions->WhiteBalanced() ? 1 : 0;
    bool stretched = false;
    for (const PlaneLevels& l : report.decisions->levels)
        stretched |= l.stretched;
    levelsStretched += stretched ? 1 : 0;
    coloured += report.decisions->Saturated() && report.decisions->gain != 1.0 ? 1 : 0;
}

std::string StreamCounts::Summary(bool cutsFound) const
{
    std::string text = std::to_string(frames) + " frames";
    if (cutsFound)
        text += ", " + std::to_string(cuts) + (cuts == 1 ? " scene cut" : " scene cuts");
    text += ": white balance corrected on " + std::to_string(whiteBalanced) + ", levels stretched on "
        + std::to_string(levelsStretched) + ", colour changed on " + std::to_string(coloured);
    return text;
}

} // namespace autocorrect
