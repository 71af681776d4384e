#include "report/Stats.h"

#include "correct/WhiteBalance.h"
#include "run/Pipeline.h"

#include <cstdio>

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
    if (!d.channelEnds.empty()) {
        Json ends = {{"mode", d.channelEnds}, {"trust", d.channelEndsTrust}, {"why", d.channelEndsReason}};
        if (const auto& m = d.measured.channelEnds) {
            ends["black"] = Json::array({m->black[0], m->black[1], m->black[2]});
            ends["white"] = Json::array({m->white[0], m->white[1], m->white[2]});
            ends["dark_surface"] = Json::array({m->darkSurface[0], m->darkSurface[1], m->darkSurface[2]});
        }
        json["channel_ends"] = ends;
    }
    Json saturation = {{"applied", d.Saturated()}, {"gain", d.gain}};
    saturation["own_gain"] = d.measured.gain ? Json(*d.measured.gain) : Json(nullptr);
    saturation["d"] = d.measured.reach ? Json(*d.measured.reach) : Json(nullptr);
    saturation["why"] = d.saturationReason;
    json["saturation"] = saturation;
    Json balance = {{"applied", d.WhiteBalanced()}};
    if (d.grey) {
        const GreyEstimate& g = *d.grey;
        balance["grey_source"] = g.source;
        balance["grey"] = Json::array({g.color[0], g.color[1], g.color[2]});
        balance["mean"] = Json::array({g.mean[0], g.mean[1], g.mean[2]});
        balance["pixels"] = g.pixels;
        balance["cast"] = g.castOffset;
        balance["spread"] = g.spread;
        balance["strength"] = g.strength;
        balance["mixing"] = g.mixing;
    }
    if (d.matrix)
        balance["matrix"] = MatrixJson(*d.matrix);
    balance["why"] = d.whiteBalanceReason;
    json["white_balance"] = balance;
    if (const auto& c = d.measured.change)
        json["change"] = {{"mean", c->mean}, {"largest", c->largest}, {"left_alone", !d.leftAloneReason.empty()},
            {"why", d.leftAloneReason}};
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

std::string DecisionsText(const Decisions& d)
{
    std::string text;
    char line[256];
    if (d.grey) {
        const GreyEstimate& g = *d.grey;
        std::snprintf(line, sizeof line, "white balance: grey (%s) %.1f %.1f %.1f, strength %.2f: %s\n",
            g.source.c_str(), g.mean[0], g.mean[1], g.mean[2], g.strength, d.whiteBalanceReason.c_str());
        text += line;
    } else if (!d.whiteBalanceReason.empty()) {
        text += "white balance: " + d.whiteBalanceReason + "\n";
    }
    if (!d.channelEnds.empty()) {
        std::snprintf(line, sizeof line, "levels' ends: %s (trust %.2f): ", d.channelEnds.c_str(), d.channelEndsTrust);
        text += line + d.channelEndsReason + "\n";
    }
    for (const PlaneLevels& l : d.levels) {
        std::snprintf(line, sizeof line, "levels %s: black and white points [%u, %u), target [%u, %u): %s\n",
            l.plane.c_str(), l.stretch.first, l.stretch.second, l.target.first, l.target.second, l.reason.c_str());
        text += line;
    }
    if (!d.saturationReason.empty()) {
        std::snprintf(line, sizeof line, "saturation: gain %.6g (d %s): %s\n", d.gain,
            d.measured.reach ? std::to_string(*d.measured.reach).c_str() : "-", d.saturationReason.c_str());
        text += line;
    }
    return text;
}

std::string DecisionsSummary(const Decisions& d)
{
    std::string text;
    char part[128];
    if (d.WhiteBalanced() && d.grey) {
        std::snprintf(part, sizeof part, "white balance (strength %.2f)", d.grey->strength);
        text += part;
    } else {
        text += "no white balance";
    }
    bool stretched = false;
    for (const PlaneLevels& l : d.levels) {
        if (!l.stretched)
            continue;
        std::snprintf(part, sizeof part, "%s %s [%u, %u) to [%u, %u)", stretched ? "," : "; levels", l.plane.c_str(),
            l.stretch.first, l.stretch.second, l.target.first, l.target.second);
        text += part;
        stretched = true;
    }
    if (!stretched)
        text += "; levels left alone";
    if (d.Saturated()) {
        std::snprintf(part, sizeof part, "; saturation x%.3g", d.gain);
        text += part;
    }
    return text;
}

} // namespace autocorrect
