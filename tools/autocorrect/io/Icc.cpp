// An ICC profile read with lcms2: the colorants of a matrix/curve RGB
// profile (ICC.1:2022 F.3), and what else a profile is. Its tone curves
// are not read: the white balance works on code values as the library
// takes them (WhiteBalance.cpp), in any primaries.
#include "io/Icc.h"

#include "base/Printable.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <optional>

namespace autocorrect {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// One lcms2 context per reading, its first error kept for the message.
class Context {
public:
    Context()
        : id_(cmsCreateContext(nullptr, &error_))
    {
        if (id_)
            cmsSetLogErrorHandlerTHR(id_, OnError);
    }
    ~Context()
    {
        if (id_)
            cmsDeleteContext(id_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    cmsContext Id() const { return id_; }
    const std::string& Error() const { return error_; }

private:
    static void OnError(cmsContext id, cmsUInt32Number, const char* text)
    {
        auto* error = static_cast<std::string*>(cmsGetContextUserData(id));
        if (error && error->empty() && text)
            *error = text;
    }

    std::string error_;
    cmsContext id_;
};

class Profile {
public:
    explicit Profile(cmsHPROFILE handle)
        : handle_(handle)
    {
    }
    ~Profile()
    {
        if (handle_)
            cmsCloseProfile(handle_);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    cmsHPROFILE Get() const { return handle_; }

private:
    cmsHPROFILE handle_;
};

std::optional<Matrix> Invert(const Matrix& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-6)
        return std::nullopt;
    Matrix r {};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            // The cofactor of (j, i), over the determinant.
            const std::size_t r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            r[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    return r;
}

Matrix Times(const Matrix& a, const Matrix& b)
{
    Matrix out {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return out;
}

// The profile's linear R'G'B' to the ICC's D50 XYZ: its colorants as
// columns. A profile whose colorants add up to another white (an old
// display profile that left them at its own) has them adapted to D50 by
// lcms2's Bradford adaptation, as ICC.1 annex E asks.
std::optional<Matrix> Colorants(cmsHPROFILE profile)
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    std::array<cmsCIEXYZ, 3> colorants {};
    cmsCIEXYZ white {0, 0, 0};
    for (std::size_t c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz || !std::isfinite(xyz->X) || !std::isfinite(xyz->Y) || !std::isfinite(xyz->Z))
            return std::nullopt;
        colorants[c] = *xyz;
        white.X += xyz->X;
        white.Y += xyz->Y;
        white.Z += xyz->Z;
    }
    if (!(white.Y > 0.5 && white.Y < 2.0))
        return std::nullopt;
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    const double off = std::abs(white.X / white.Y - d50->X) + std::abs(white.Z / white.Y - d50->Z);
    if (off > 1e-3)
        for (cmsCIEXYZ& colorant : colorants) {
            cmsCIEXYZ adapted {};
            if (!cmsAdaptToIlluminant(&adapted, &white, d50, &colorant))
                return std::nullopt;
            colorant = adapted;
        }
    Matrix m {};
    for (std::size_t c = 0; c < 3; ++c) {
        m[0][c] = colorants[c].X;
        m[1][c] = colorants[c].Y;
        m[2][c] = colorants[c].Z;
    }
    return m;
}

std::string Description(cmsHPROFILE profile)
{
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    return Printable(text);
}

// The colour space's signature as read from the file, which need not be one
// of the enumeration's values: kept as the number it is.
std::string SpaceName(std::uint32_t space)
{
    switch (space) {
    case cmsSigCmykData:
        return "CMYK";
    case cmsSigGrayData:
        return "grey";
    case cmsSigLabData:
        return "Lab";
    case cmsSigXYZData:
        return "XYZ";
    case cmsSigYCbCrData:
        return "Y'CbCr";
    default: {
        const char code[4] = {static_cast<char>(space >> 24), static_cast<char>(space >> 16),
            static_cast<char>(space >> 8), static_cast<char>(space)};
        return "'" + Printable(std::string_view(code, 4)) + "'";
    }
    }
}

// Primaries within 0.002 of sRGB's: what sRGB profiles differ by (their
// colorants rounded to 16.16 fixed point, or adapted to D50 by another
// method). Such a picture is corrected exactly as one without a profile.
bool IsSrgb(const RgbSpace& space)
{
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(space.toSrgb[r][c] - (r == c ? 1.0 : 0.0)) > 0.002)
                return false;
    return true;
}

} // namespace

ProfileReading ReadProfile(const std::vector<std::uint8_t>& profile, ColorModel model)
{
    ProfileReading reading;
    if (profile.empty() || model == ColorModel::Grey)
        return reading;
    Context context;
    if (!context.Id()) {
        reading.warning = "the ICC profile cannot be read (out of memory): the picture is corrected as sRGB";
        return reading;
    }
    const Profile picture(
        cmsOpenProfileFromMemTHR(context.Id(), profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!picture.Get()) {
        reading.warning = "the ICC profile cannot be read"
            + (context.Error().empty() ? std::string() : " (" + Printable(context.Error()) + ")")
            + ": the picture is corrected as sRGB";
        return reading;
    }
    const std::string name = Description(picture.Get());
    const std::string named = "the ICC profile" + (name.empty() ? std::string() : " ('" + name + "')");
    const std::uint32_t kind = cmsGetColorSpace(picture.Get());
    if (kind != cmsSigRgbData) {
        reading.warning
            = named + " is a " + SpaceName(kind) + " profile, not an R'G'B' one: the picture is corrected as sRGB";
        return reading;
    }
    if (!cmsIsMatrixShaper(picture.Get())) {
        reading.warning = named + " is LUT-based, not a matrix/curve profile: the picture is corrected as sRGB";
        return reading;
    }
    const std::optional<Matrix> colorants = Colorants(picture.Get());
    const Profile srgb(cmsCreate_sRGBProfileTHR(context.Id()));
    const std::optional<Matrix> srgbColorants = srgb.Get() ? Colorants(srgb.Get()) : std::nullopt;
    const std::optional<Matrix> fromXyz = colorants ? Invert(*colorants) : std::nullopt;
    const std::optional<Matrix> srgbFromXyz = srgbColorants ? Invert(*srgbColorants) : std::nullopt;
    if (!fromXyz || !srgbFromXyz) {
        reading.warning = named + " has primaries that cannot be used: the picture is corrected as sRGB";
        return reading;
    }
    auto space = std::make_shared<RgbSpace>();
    space->name = name.empty() ? "ICC profile" : name;
    space->toSrgb = Times(*srgbFromXyz, *colorants);
    space->fromSrgb = Times(*fromXyz, *srgbColorants);
    if (!IsSrgb(*space))
        reading.space = std::move(space);
    return reading;
}

} // namespace autocorrect
