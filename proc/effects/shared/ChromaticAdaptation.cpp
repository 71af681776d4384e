// Automatic white balance: the Matrix type, the cone-response matrices by
// method, and the von Kries-type adaptation towards D65. The published
// matrices themselves are in ColorSpaceMatrices.cpp.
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

Matrix::Matrix(std::uint32_t rowCount, const std::vector<double>& values)
    : rows(rowCount)
    , data(values)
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

namespace {

using ScalingMethod = SettingsEffectAutoWhiteBalance::ScalingMethod;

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
    const Matrix rgb(
        3, {static_cast<double>(color.red), static_cast<double>(color.green), static_cast<double>(color.blue)});
    const std::vector<double> xyz = (RGB2XYZ * rgb).GetData();
    const double sum = (xyz[0] + xyz[1]) + xyz[2];
    const double x = xyz[0] / sum;
    const double y = xyz[1] / sum;
    const double k = 100.0 / y;
    return Matrix(3, {k * x, 100.0, ((1.0 - x) - y) * k});
}

} // namespace Vornak::Proc::Internal

namespace Vornak::Proc {

std::vector<std::vector<double>> GetChromaticAdaptationTransformation(
    Color color, SettingsEffectAutoWhiteBalance::ScalingMethod method)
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
