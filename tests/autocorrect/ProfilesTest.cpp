// Pictures with ICC profiles: the white balance made in a matrix/curve
// profile's own primaries and curves, checked against lcms2's own
// conversions of the grey; every profile that cannot be used or kept said in
// one line.
#include "Harness.h"

#include "correct/Correction.h"
#include "io/FormatIO.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

namespace autocorrect::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<double, 3>;

Bytes Saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

void Describe(cmsHPROFILE profile, const char* name)
{
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", name);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
}

// A matrix/curve RGB profile from published chromaticities: gamma 0 takes
// sRGB's curve (IEC 61966-2-1 as lcms2's parametric curve of type 4).
cmsHPROFILE RgbProfile(const char* name, cmsCIExyY white, cmsCIExyYTRIPLE primaries, double gamma)
{
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    Describe(profile, name);
    return profile;
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50 = {0.3457, 0.3585, 1.0};

// A space by its published chromaticities and curve: Display P3 (SMPTE EG
// 432-1 primaries, D65, sRGB's curve), Adobe RGB (1998) (its
// specification: gamma 563/256), ProPhoto RGB (ROMM, ISO 22028-2: D50,
// gamma 1.8).
struct Space {
    const char* name;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    double gamma;
    cmsHPROFILE Profile() const { return RgbProfile(name, white, primaries, gamma); }
    // The same primaries with a linear curve: code values as linear light.
    cmsHPROFILE Linear() const { return RgbProfile("linear", white, primaries, 1.0); }
};
const Space kSrgb = {"sRGB test", kD65, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, 0};
const Space kDisplayP3 = {"Display P3 test", kD65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, 0};
const Space kAdobeRgb = {"Adobe RGB test", kD65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, 563.0 / 256.0};
const Space kProPhoto = {"ProPhoto test", kD50, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}}, 1.8};

// A colour's code values (0..255) converted by lcms2 between two profiles,
// relative colorimetric, unbounded.
Rgb Converted(cmsHPROFILE from, cmsHPROFILE to, const Rgb& code)
{
    cmsHTRANSFORM transform
        = cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    const double in[3] = {code[0] / 255, code[1] / 255, code[2] / 255};
    double out[3] = {};
    cmsDoTransform(transform, in, out, 1);
    cmsDeleteTransform(transform);
    return {255 * out[0], 255 * out[1], 255 * out[2]};
}

// A flat picture of one colour, tagged with profile (none when empty).
Frame Flat(const std::array<std::uint8_t, 3>& colour, unsigned int width = 16, unsigned int height = 16)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = width;
    frame.height = height;
    for (const std::uint8_t c : colour)
        frame.planes.emplace_back(width, height, c);
    return frame;
}

Bytes Written(FileFormat format, const Frame& frame, const Bytes& profile)
{
    StreamInfo info;
    info.format = FileFormat::Png;
    info.model = frame.model;
    info.png.iccProfile = profile;
    info.png.iccName = "test";
    MemorySink sink;
    OpenWriter(format, sink, info)->WriteFrame(frame);
    return sink.bytes;
}

Frame ReadBack(const Bytes& bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    Reader reader(source);
    Frame frame;
    EXPECT_TRUE(OpenReader(reader, ReaderLimits {})->ReadFrame(frame));
    return frame;
}

void Save(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The gains the white balance gives a grey given in R'G'B' (levels and
// saturation off).
Rgb GainsFor(const Frame& frame, const std::array<std::uint8_t, 3>& grey)
{
    CorrectionOptions options;
    options.grey = GreyMode::Given;
    options.greyColor = grey;
    options.levels = LevelsMode::Off;
    options.saturation = SaturationMode::Off;
    const Decisions d = Measure(frame, options);
    EXPECT_TRUE(d.matrix.has_value());
    if (!d.matrix)
        return {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            if (r != c) {
                EXPECT_EQ((*d.matrix)[r][c], 0.0);
            }
    return {(*d.matrix)[0][0], (*d.matrix)[1][1], (*d.matrix)[2][2]};
}

// The gains take the grey where the library's adaptation takes it in the
// picture's own primaries, with code values taken for linear light as the
// library takes sRGB's: lcms2 converts the grey's code values into sRGB's
// primaries (through the spaces' linear twins), the adaptation lands it on
// the neutral of its sRGB luminance (0.2126729, 0.7151522, 0.072175: the
// luminance row of the library's sRGB-to-XYZ matrix) times the library's
// D65 white in sRGB (99.97882778, 100.00664144, 99.99644086 for a
// luminance of 100), and lcms2 converts that neutral back. A picture
// without a profile, or with sRGB's, gets the gains of sRGB: the neutral of
// its own luminance.
TEST(Profiles, GainsAreMadeInThePicturesPrimaries)
{
    const std::array<std::uint8_t, 3> grey = {200, 160, 120};
    const Rgb white = {0.9997882778, 1.0000664144, 0.9999644086};
    const struct {
        const char* label;
        const Space* space;
        bool tagged;
    } cases[] = {
        {"no profile", &kSrgb, false},
        {"lcms2's sRGB", &kSrgb, true},
        {"Display P3", &kDisplayP3, true},
        {"Adobe RGB", &kAdobeRgb, true},
        {"ProPhoto RGB", &kProPhoto, true},
    };
    const Rgb code = {double(grey[0]), double(grey[1]), double(grey[2])};
    const auto luminance = [](const Rgb& c) { return 0.2126729 * c[0] + 0.7151522 * c[1] + 0.072175 * c[2]; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes profile
            = !c.tagged ? Bytes {} : Saved(c.space == &kSrgb ? cmsCreate_sRGBProfile() : c.space->Profile());
        const Frame frame = ReadBack(Written(FileFormat::Png, Flat(grey), profile));
        EXPECT_EQ(frame.space != nullptr, c.space != &kSrgb);
        cmsHPROFILE picture = c.space->Linear();
        cmsHPROFILE srgb = kSrgb.Linear();
        const double y = luminance(Converted(picture, srgb, code));
        const Rgb target = Converted(srgb, picture, {y * white[0], y * white[1], y * white[2]});
        cmsCloseProfile(picture);
        cmsCloseProfile(srgb);
        const Rgb gains = GainsFor(frame, grey);
        for (std::size_t i = 0; i < 3; ++i) {
            // The library takes the grey in 8-bit code values: 0.2 % of rounding.
            EXPECT_NEAR(gains[i], target[i] / code[i], 0.002 * target[i] / code[i]) << i;
        }
    }
}

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix Times(const Matrix& a, const Matrix& b)
{
    Matrix out {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t k = 0; k < 3; ++k)
                out[r][c] += a[r][k] * b[k][c];
    return out;
}

// The adaptation's whole matrix (Bradford, its mixing of the channels kept)
// for a grey given.
Matrix AdaptationFor(const Frame& frame, const std::array<std::uint8_t, 3>& grey)
{
    CorrectionOptions options;
    options.grey = GreyMode::Given;
    options.greyColor = grey;
    options.channelGains = false;
    options.method = Vornak::Proc::SettingsEffectAutoWhiteBalance::Bradford;
    options.levels = LevelsMode::Off;
    options.saturation = SaturationMode::Off;
    const Decisions d = Measure(frame, options);
    EXPECT_TRUE(d.matrix.has_value());
    return d.matrix.value_or(Matrix {});
}

// An adaptation mixes the channels, and so depends on the primaries: the
// same grey of a scene in sRGB and in another profile's encoding (lcms2's
// conversion of it) gets the same adaptation once the other one's matrix is
// taken into sRGB's primaries by lcms2's conversion of linear light, M A M^-1
// (to the rounding of the converted grey to whole code values); the
// adaptation of the same code values taken for sRGB is off by several
// times that.
TEST(Profiles, AnAdaptationIsTheSameInEveryPrimaries)
{
    const std::array<std::uint8_t, 3> srgbGrey = {235, 175, 95};
    const Matrix srgbAdaptation = AdaptationFor(ReadBack(Written(FileFormat::Png, Flat(srgbGrey), {})), srgbGrey);
    for (const Space* space : {&kDisplayP3, &kAdobeRgb, &kProPhoto}) {
        SCOPED_TRACE(space->name);
        // Linear light of the primaries into sRGB's, and back; the grey
        // converted.
        cmsHPROFILE linear = space->Linear();
        cmsHPROFILE linearSrgb = kSrgb.Linear();
        Matrix toSrgb {};
        Matrix fromSrgb {};
        for (std::size_t k = 0; k < 3; ++k) {
            Rgb unit {};
            unit[k] = 255;
            const Rgb there = Converted(linear, linearSrgb, unit);
            const Rgb back = Converted(linearSrgb, linear, unit);
            for (std::size_t r = 0; r < 3; ++r) {
                toSrgb[r][k] = there[r] / 255;
                fromSrgb[r][k] = back[r] / 255;
            }
        }
        const Rgb converted
            = Converted(linearSrgb, linear, {double(srgbGrey[0]), double(srgbGrey[1]), double(srgbGrey[2])});
        cmsCloseProfile(linear);
        cmsCloseProfile(linearSrgb);
        std::array<std::uint8_t, 3> grey {};
        for (std::size_t i = 0; i < 3; ++i)
            grey[i] = static_cast<std::uint8_t>(std::lround(converted[i]));
        const Frame tagged = ReadBack(Written(FileFormat::Png, Flat(grey), Saved(space->Profile())));
        const Frame untagged = ReadBack(Written(FileFormat::Png, Flat(grey), {}));
        const Matrix moved = Times(Times(toSrgb, AdaptationFor(tagged, grey)), fromSrgb);
        const Matrix unmoved = Times(Times(toSrgb, AdaptationFor(untagged, grey)), fromSrgb);
        double worst = 0.0;
        double unmovedWorst = 0.0;
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t k = 0; k < 3; ++k) {
                worst = std::max(worst, std::abs(moved[r][k] - srgbAdaptation[r][k]));
                unmovedWorst = std::max(unmovedWorst, std::abs(unmoved[r][k] - srgbAdaptation[r][k]));
            }
        // The grey rounded to whole code values moves an entry by up to 0.007.
        EXPECT_LT(worst, 0.01);
        EXPECT_GT(unmovedWorst, 0.05);
    }
}

// From outside: a P3 picture of a grey under a cast comes back neutral,
// with its profile, and the decisions say in which primaries.
TEST(Profiles, AP3GreyComesBackNeutralWithItsProfile)
{
    TempDir dir;
    const Bytes profile = Saved(kDisplayP3.Profile());
    Save(dir / "p3.png", Written(FileFormat::Png, Flat({200, 160, 120}), profile));
    const std::string options = "--grey=200,160,120 --levels=off --saturation=off ";
    const CommandResult run = Autocorrect(options + Quote(dir / "p3.png") + " " + Quote(dir / "out.png"));
    ASSERT_EQ(run.status, 0) << run.errors;
    const CommandResult told = Autocorrect(options + Quote(dir / "p3.png"));
    EXPECT_NE(told.output.find("in the primaries of its ICC profile (Display P3 test)"), std::string::npos)
        << told.output;
    const Picture out = ReadFile(dir / "out.png");
    EXPECT_EQ(out.info.png.iccProfile, profile);
    const Frame& frame = out.frames.at(0);
    const int r = frame.planes[0].samples[0];
    const int g = frame.planes[1].samples[0];
    const int b = frame.planes[2].samples[0];
    EXPECT_LE(std::abs(r - g), 1);
    EXPECT_LE(std::abs(b - g), 1);
}

// A grey JPEG carries an RGB profile that libpng rejects in a grey PNG.
Bytes GreyJpegWith(const Bytes& profile)
{
    Frame frame;
    frame.model = ColorModel::Grey;
    frame.width = 16;
    frame.height = 16;
    frame.planes = {Plane(16, 16, 120)};
    return Written(FileFormat::Jpeg, frame, profile);
}

// A PNG with an iCCP chunk of any profile put in by hand, after its IHDR:
// libpng checks what it writes.
Bytes WithIccChunk(Bytes png, const Bytes& profile)
{
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()), 9);
    packed.resize(size);
    Bytes body = {'i', 'C', 'C', 'P', 't', 'e', 's', 't', 0, 0};
    body.insert(body.end(), packed.begin(), packed.end());
    Bytes chunk;
    const auto be32 = [&chunk](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(body.size() - 4));
    chunk.insert(chunk.end(), body.begin(), body.end());
    be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end()); // the signature and IHDR
    return png;
}

// An R'G'B' profile of LUTs alone: sRGB to Lab as lcms2 samples it.
Bytes LutProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
    cmsHPROFILE profile = cmsTransform2DeviceLink(transform, 4.3, 0);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    Describe(profile, "a LUT");
    return Saved(profile);
}

Bytes CmykProfile()
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    Describe(profile, "a press");
    return Saved(profile);
}

// Every profile that is not used, or not kept, is said in one line; the
// picture is corrected (exit 0).
TEST(Profiles, ProfilesNotUsedOrNotKeptAreSaid)
{
    TempDir dir;
    const Frame colour = Flat({200, 160, 120});
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE greyProfile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    Describe(greyProfile, "a grey");
    const Bytes grey = Saved(greyProfile);
    const Bytes junk(300, 0x5A);
    const struct {
        const char* label;
        Bytes input;
        const char* output;
        const char* warning;
    } cases[] = {
        {"a LUT-based RGB profile", Written(FileFormat::Jpeg, colour, LutProfile()), "out.jpg",
            "the ICC profile ('a LUT') is LUT-based, not a matrix/curve profile: the picture is corrected as sRGB"},
        {"a CMYK profile on a Y'CbCr JPEG", Written(FileFormat::Jpeg, colour, CmykProfile()), "out.jpg",
            "the ICC profile ('a press') is a CMYK profile, not an R'G'B' one: the picture is corrected as sRGB"},
        {"a grey profile on a colour JPEG", Written(FileFormat::Jpeg, colour, grey), "out.jpg",
            "the ICC profile ('a grey') is a grey profile, not an R'G'B' one: the picture is corrected as sRGB"},
        {"a profile that cannot be read", Written(FileFormat::Jpeg, colour, junk), "out.jpg",
            "the ICC profile cannot be read"},
        {"a CMYK profile in a PNG", WithIccChunk(Written(FileFormat::Png, colour, {}), CmykProfile()), "out.png",
            "the ICC profile is dropped: libpng rejects it"},
        {"an RGB profile into a grey PNG", GreyJpegWith(Saved(kDisplayP3.Profile())), "out.png",
            "the ICC profile is not kept: libpng rejects it in this PNG"},
        {"a profile into Y4M", Written(FileFormat::Png, colour, Saved(kDisplayP3.Profile())), "out.y4m",
            "the ICC profile is not kept: Y4M holds no metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Save(dir / "in", c.input);
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in") + " " + Quote(dir / c.output));
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find(std::string("autocorrect: warning: ") + c.warning), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
}

} // namespace
} // namespace autocorrect::testing
