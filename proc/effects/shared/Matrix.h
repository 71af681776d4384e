// Small dense matrix of doubles for the colour-adaptation code: 3x3
// conversion matrices and 3x1 columns. Row-major; a matrix multiplies a
// column from the left. Internal to the library.
#pragma once

#include <cstdint>
#include <vector>

namespace Vornak::Proc::Internal {

class Matrix {
public:
    // rowCount rows and values.size() / rowCount columns. Throws
    // EffectException when rowCount is 0, values is empty or values.size() is
    // not a multiple of rowCount.
    Matrix(std::uint32_t rowCount, const std::vector<double>& values);

    std::uint32_t GetRows() const noexcept { return rows; }
    // Derived from the number of values; never stored.
    std::uint32_t GetCols() const noexcept { return static_cast<std::uint32_t>(data.size() / rows); }
    std::vector<double> GetData() const { return data; }
    // One inner vector per row, in row order.
    std::vector<std::vector<double>> ToVectors() const;

    // Matrix product. Each sum runs over k in ascending order from 0.0, every
    // product rounded before it is added. Throws EffectException when this
    // matrix's column count differs from right's row count.
    Matrix operator*(const Matrix& right) const;

    // Element-wise quotient by index, in the shape of this matrix. Throws
    // EffectException for a divisor value of magnitude below 2^-52, or a
    // divisor with fewer values than this matrix.
    Matrix operator/(const Matrix& divisor) const;

private:
    std::uint32_t rows;
    std::vector<double> data;
};

// n x n matrix with the column v on its diagonal. Throws EffectException when
// v has more than one column.
Matrix VectorToDiagonalMatrix(const Matrix& v);

} // namespace Vornak::Proc::Internal
