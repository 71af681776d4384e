// Automatic white balance: the Matrix type, the colour-space and cone-response
// matrices, and the von Kries-type adaptation towards D65.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ColorSpaceMatrices.h>
#include <proc/effects/shared/Matrix.h>
#include <proc/effects/shared/ThrowEffect.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace Vornak::Proc::Internal {

namespace {
constexpr const char* kInvalidSize = "Invalid matrix size, multiplication impossible";
constexpr const char* kUnknownMethod = "Unknown chromatic adaptation type";
} // namespace

Matrix::Matrix(std::uint32_t rowCount, const std::vector<double>& values) : rows(rowCount), data(values)
{
    if (rows == 0 || data.empty() || data.size() % rows != 0)
        ThrowEffectException("Matrix", kInvalidSize);
}

std::vector<std::vector<double>> Matrix::ToVectors() const
{
    const std::size_t cols = GetCols();
    std::vector<std::vector<double>> result(rows);
    for (std::size_t r = 0; r < rows; ++r)
        result[r].assign(data.begin() + static_cast<std::ptrdiff_t>(r * cols),
                         data.begin() + static_cast<std::ptrdiff_t>(r * cols + cols));
    return result;
}

Matrix Matrix::operator*(const Matrix& right) const
{
    const std::size_t inner = GetCols();
    if (inner != right.rows)
        ThrowEffectException("operator *", kInvalidSize);
    const std::size_t cols = right.GetCols();
    std::vector<double> values(static_cast<std::size_t>(rows) * cols, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            // Ascending k from 0.0: the order of the sum is part of the result.
            double sum = 0.0;
            for (std::size_t k = 0; k < inner; ++k)
                sum += data[i * inner + k] * right.data[k * cols + j];
            values[i * cols + j] = sum;
        }
    }
    return Matrix(rows, values);
}

Matrix Matrix::operator/(const Matrix& divisor) const
{
    // The quotient walks this matrix's values by index; a shorter divisor
    // cannot serve it.
    if (divisor.data.size() < data.size())
        ThrowEffectException("operator /", kInvalidSize);
    constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52
    std::vector<double> values(data.size(), 0.0);
    for (std::size_t t = 0; t < data.size(); ++t) {
        const double d = divisor.data[t];
        // A NaN divisor passes: the comparison is false.
        if (std::fabs(d) < kEpsilon)
            ThrowEffectException("operator /", "Division by zero!");
        values[t] = data[t] / d;
    }
    return Matrix(rows, values);
}

Matrix VectorToDiagonalMatrix(const Matrix& v)
{
    const std::vector<double> column = v.GetData();
    if (v.GetRows() != column.size())
        ThrowEffectException("VectorToDiagonalMatrix", "Input matrix is not a vector!");
    const std::size_t n = v.GetRows();
    std::vector<double> values(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        values[i * (n + 1)] = column[i];
    return Matrix(v.GetRows(), values);
}

// Linear sRGB to XYZ, seven decimals (IEC 61966-2-1 primaries, D65 white).
const Matrix RGB2XYZ(3, {0.4124564, 0.3575761, 0.1804375,
                         0.2126729, 0.7151522, 0.072175,
                         0.0193339, 0.119192,  0.9503041});

// Stored inverse of RGB2XYZ; not computed at run time, so that every build
// holds the same doubles.
const Matrix XYZ2RGB(3, {3.24045483602141,    -1.53713885010258,  -0.498531546868481,
                         -0.969266389875654,  1.876010928842492,  0.0415560823466735,
                         0.0556434196042136,  -0.204025854267698, 1.057225162457931});

namespace {

using ScalingMethod = SettingsEffectAutoWhiteBalance::ScalingMethod;
using MethodTable = std::array<std::array<double, 9>, 5>;

// XYZ to cone response, indexed by ScalingMethod, row-major.
constexpr MethodTable kXyzToLms = {{
    // CAT02, the CIECAM02 adaptation matrix (CIE 159:2004).
    {0.7328, 0.4296, -0.1624,
     -0.7036, 1.6975, 0.0061,
     0.003, 0.0136, 0.9834},
    // von Kries: Hunt-Pointer-Estevez cone fundamentals normalised to D65.
    {0.40024, 0.7076, -0.08081,
     -0.2263, 1.16532, 0.0457,
     0, 0, 0.91822},
    // Bradford (Lam 1985).
    {0.8951, 0.2664, -0.1614,
     -0.7502, 1.7135, 0.0367,
     0.0389, -0.0685, 1.0296},
    // Sharp (Finlayson and Süsstrunk 2000).
    {1.2694, -0.0988, -0.1706,
     -0.8364, 1.8006, 0.0357,
     0.0297, -0.0315, 1.0018},
    // CMCCAT2000 (Li et al. 2002). Row 3, column 2 is 0.239 where the
    // published matrix has 0.0239. Kept: looks saved by the editor were made
    // with this matrix and must render the same.
    {0.7982, 0.3389, -0.1371,
     -0.5918, 1.5512, 0.0406,
     0.0008, 0.239, 0.9753},
}};

// Stored inverses of kXyzToLms, same order (for CMCCAT2000 the inverse of
// the matrix with 0.239).
constexpr MethodTable kLmsToXyz = {{
    {1.09612382083551, -0.278869000218287, 0.182745179382773,
     0.454369041975359, 0.473533154307412, 0.0720978037172291,
     -0.00962760873842935, -0.00569803121611342, 1.01532563995454},
    {1.85993638745584, -1.12938161858009, 0.219897409596193,
     0.361191436241768, 0.638812463285042, -0.00000637059683865185,
     0, 0, 1.08906362309686},
    {0.986992905466712, -0.14705425642099, 0.159962651663731,
     0.432305269723394, 0.518360271536777, 0.0492912282128556,
     -0.00852866457517732, 0.0400428216540849, 0.96848669578755},
    {0.815633309578485, 0.0471547788178513, 0.137216627081546,
     0.379114399111021, 0.576942424774199, 0.0440008703572581,
     -0.0122601374750288, 0.0167430519559763, 0.995518759824248},
    {1.06230469341339, -0.256742783328534, 0.16001817950386,
     0.407920159482692, 0.550235587703677, 0.0344368799387961,
     -0.100833345505069, -0.134626177826839, 1.01675543027891},
}};

bool IsKnownMethod(ScalingMethod method) noexcept
{
    // Read as unsigned, so that negative values are unknown too.
    return static_cast<std::uint32_t>(method) <= 4;
}

Matrix MethodMatrix(const MethodTable& table, ScalingMethod method)
{
    const std::array<double, 9>& values = table[static_cast<std::uint32_t>(method)];
    return Matrix(3, std::vector<double>(values.begin(), values.end()));
}

} // namespace

Matrix XYZ2LMS(ScalingMethod method)
{
    if (!IsKnownMethod(method))
        ThrowEffectException("XYZ2LMS", kUnknownMethod);
    return MethodMatrix(kXyzToLms, method);
}

Matrix LMS2XYZ(ScalingMethod method)
{
    if (!IsKnownMethod(method))
        ThrowEffectException("LMS2XYZ", kUnknownMethod);
    return MethodMatrix(kLmsToXyz, method);
}

Matrix ColorToWhitePoint(Color color)
{
    // 8-bit values as they are: no division by 255, no transfer curve.
    const Matrix rgb(3, {static_cast<double>(color.red), static_cast<double>(color.green),
                         static_cast<double>(color.blue)});
    const std::vector<double> xyz = (RGB2XYZ * rgb).GetData();
    const double sum = (xyz[0] + xyz[1]) + xyz[2];
    const double x = xyz[0] / sum;
    const double y = xyz[1] / sum;
    const double k = 100.0 / y;
    return Matrix(3, {k * x, 100.0, ((1.0 - x) - y) * k});
}

} // namespace Vornak::Proc::Internal

namespace Vornak::Proc {

std::vector<std::vector<double>> GetChromaticAdaptationTransformation(Color color,
                                                                      SettingsEffectAutoWhiteBalance::ScalingMethod method)
{
    using namespace Internal;

    // D65 to two decimals.
    const Matrix destinationWhite(3, {95.04, 100.0, 108.88});
    const Matrix toCone = XYZ2LMS(method); // throws first for an unknown method
    const Matrix fromCone = LMS2XYZ(method);

    // Black carries no colour, so there is no cast to remove. Its white point
    // would be 0/0 in every component and the matrix all NaN.
    if (color.red == 0 && color.green == 0 && color.blue == 0)
        return {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

    const Matrix sourceWhite = ColorToWhitePoint(color);
    const Matrix destinationCone = toCone * destinationWhite;
    const Matrix sourceCone = toCone * sourceWhite;
    const Matrix gains = destinationCone / sourceCone;
    const Matrix scaling = VectorToDiagonalMatrix(gains);
    // The grouping is part of the result: left products first.
    const Matrix adaptation = (fromCone * scaling) * toCone;
    const Matrix transform = (XYZ2RGB * adaptation) * RGB2XYZ;
    return transform.ToVectors();
}

} // namespace Vornak::Proc
