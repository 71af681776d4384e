// Bit-identical across builds: digests of whole outputs over grids of inputs,
// compared case by case with the digests committed in golden.txt. Every build
// (g++ and clang++ on x86-64, 32-bit x86, -march=haswell, Windows) must
// produce the same lines.
//
// To regenerate after a deliberate change: GOLDEN_WRITE=path proc_golden_tests
// (the test then writes the digests, checks nothing and fails, so that the
// setting cannot be left on by accident).
#include <proc/effects/shared/AutoCorrections.h>

#include "base/Md5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vornak::Proc;
using autocorrect::Md5;

std::string Digest(const void* data, std::size_t size)
{
    Md5 md5;
    md5.Update(data, size);
    return md5.HexDigest();
}

// Doubles by their bit patterns, little-endian, so that every bit counts.
void AddDouble(std::vector<unsigned char>& bytes, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

using Cases = std::vector<std::pair<std::string, std::string>>; // name, digest

void StretchTables(Cases& cases)
{
    const std::pair<const char*, ValueRange> outputs[]
        = {{"JPEG", JPEG_RANGE}, {"MPEG_I", MPEG_I_RANGE}, {"MPEG_UV", MPEG_UV_RANGE}};
    for (const auto& [name, output] : outputs) {
        // Every range within the limits on a grid of step 7, one table each,
        // digested per starting value.
        for (unsigned int a = output.first; a <= output.second; a += 7) {
            std::vector<ValueRange> ranges;
            for (unsigned int b = output.first; b <= output.second; b += 7)
                if (b >= a || b == output.first)
                    ranges.emplace_back(a, b);
            ranges.emplace_back(256, 0);
            const auto tables = CreateNormalizationTables(ranges, output);
            cases.emplace_back("stretch " + std::string(name) + " a=" + std::to_string(a),
                Digest(tables.data(), tables.size() * sizeof(NormalizationTable)));
        }
    }
}

void UvTables(Cases& cases)
{
    const double gains[] = {0.85, 0.9, 0.95, 1.0, 1.05, 1.1, 1.15, 0.859375, 1.1124999999999998, 2.0, -1.0, 0.0, 0.5,
        3.75, 1e-300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()};
    auto tables = std::make_unique<std::array<UVTable, 2>>();
    for (const double gain : gains) {
        PrepareUVTransTables(gain, (*tables)[0], (*tables)[1]);
        char name[64];
        std::snprintf(name, sizeof name, "uv gain %.17g", gain);
        cases.emplace_back(name, Digest(tables->data(), sizeof(*tables)));
    }
}

void SaturationGains(Cases& cases)
{
    // Histograms with the low and high tails at every distance from neutral.
    std::vector<unsigned char> bytes;
    for (unsigned int low = 0; low <= 128; low += 4) {
        for (unsigned int high = 128; high < 256; high += 4) {
            Histogram u {};
            Histogram v {};
            u[128] = 160000;
            u[low] += 2000;
            v[128] = 160000;
            v[high] += 2000;
            AddDouble(bytes, CalcSaturation(u, v, 164000));
            AddDouble(bytes, CalcSaturation(v, u, 100));
        }
    }
    cases.emplace_back("saturation grid", Digest(bytes.data(), bytes.size()));
}

void AdaptationMatrices(Cases& cases)
{
    for (int method = 0; method < 5; ++method) {
        std::vector<unsigned char> bytes;
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15) {
                    const Color colour {
                        static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 0};
                    for (const auto& row : GetChromaticAdaptationTransformation(
                             colour, static_cast<SettingsEffectAutoWhiteBalance::ScalingMethod>(method)))
                        for (const double value : row)
                            AddDouble(bytes, value);
                }
        cases.emplace_back("adaptation method " + std::to_string(method), Digest(bytes.data(), bytes.size()));
    }
}

void Quantiles(Cases& cases)
{
    std::vector<Histogram> histograms;
    for (unsigned int seed = 1; seed <= 16; ++seed) {
        Histogram h {};
        unsigned int state = seed;
        for (unsigned int& bin : h) {
            state = state * 1103515245u + 12345u;
            bin = (state >> 16) % (seed * 97);
        }
        histograms.push_back(h);
    }
    std::vector<ValueRange> all;
    for (const float p : {0.0f, 0.1f, 0.5f, 1.0f, 2.5f, 10.0f, 33.3f, 50.0f, 99.9f, 100.0f}) {
        for (const unsigned int count : {0u, 1000u, 518400u, 1036800u, 4000000u}) {
            const auto ranges = CalcQuantiles(histograms, count, {p, 100.0f - p});
            all.insert(all.end(), ranges.begin(), ranges.end());
        }
    }
    const auto occupied = CalcRange(histograms);
    all.insert(all.end(), occupied.begin(), occupied.end());
    cases.emplace_back("quantiles grid", Digest(all.data(), all.size() * sizeof(ValueRange)));
}

Cases Compute()
{
    Cases cases;
    StretchTables(cases);
    UvTables(cases);
    SaturationGains(cases);
    AdaptationMatrices(cases);
    Quantiles(cases);
    return cases;
}

TEST(Golden, OutputsAreBitIdenticalToTheCommittedDigests)
{
    const Cases cases = Compute();
    if (const char* path = std::getenv("GOLDEN_WRITE")) {
        std::ofstream out(path);
        for (const auto& [name, digest] : cases)
            out << digest << ' ' << name << '\n';
        out.close();
        FAIL() << "GOLDEN_WRITE is set: wrote " << cases.size() << " digests to " << path
               << " and checked nothing; unset it to compare them";
    }
    std::ifstream in(GOLDEN_FILE);
    ASSERT_TRUE(in) << GOLDEN_FILE;
    std::vector<std::pair<std::string, std::string>> expected;
    std::string line;
    while (std::getline(in, line))
        expected.emplace_back(line.substr(33), line.substr(0, 32));
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(cases[i].first, expected[i].first) << "case " << i;
        ASSERT_EQ(cases[i].second, expected[i].second) << "first differing case: " << cases[i].first;
    }
    std::printf("%zu golden digests matched\n", cases.size());
}

} // namespace
