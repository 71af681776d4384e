/*
 * Pins down the shapes, arithmetic and error reports of a matrix built from a row count and a flat
 * list of values in row order. The column count follows from the list length, so 6 values in 2
 * rows make 3 columns. Products need matching inner dimensions, quotients work element by element,
 * and a column can be spread onto a diagonal. Failures are checked by message and by the name of
 * the reporting function, since several operations share one message.
 */
#include <proc/effects/shared/Matrix.h>

#include "support/ExceptionChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Vornak::Proc::Internal::Matrix;
using Vornak::Proc::Internal::VectorToDiagonalMatrix;
using Vornak::Testing::ExpectEffectException;

constexpr const char* kInvalidSize = "Invalid matrix size, multiplication impossible";

TEST(Matrix, ConstructorChecksTheShape)
{
    // A remainder check alone would let "no values" through, because 0 divides evenly by 2. The 2
    // values in 4 rows leave a remainder of 2.
    const struct {
        const char* label;
        std::uint32_t rows;
        std::vector<double> values;
    } bad[]
        = {{"no rows", 0, {1}}, {"no values", 2, {}}, {"2 rows of 3 values", 2, {1, 2, 3}}, {"4 rows of 2", 4, {1, 2}}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.label);
        ExpectEffectException([&] { Matrix(c.rows, c.values); }, kInvalidSize, "Matrix");
    }
    const Matrix row(1, {1, 2, 3});
    const Matrix column(3, {1, 2, 3});
    EXPECT_EQ(row.GetRows(), 1u);
    EXPECT_EQ(row.GetCols(), 3u);
    EXPECT_EQ(column.GetRows(), 3u);
    EXPECT_EQ(column.GetCols(), 1u);
    EXPECT_EQ(column.GetData(), (std::vector<double> {1, 2, 3}));
}

TEST(Matrix, ProductShapes)
{
    // 2x3 times 3x2 gives 2x2. The first entry is 1*7 + 2*9 + 3*11 = 58.
    const Matrix a(2, {1, 2, 3, 4, 5, 6});
    const Matrix b(3, {7, 8, 9, 10, 11, 12});
    const Matrix ab = a * b;
    EXPECT_EQ(ab.GetRows(), 2u);
    EXPECT_EQ(ab.GetCols(), 2u);
    EXPECT_EQ(ab.ToVectors(), (std::vector<std::vector<double>> {{58, 64}, {139, 154}}));
    // Here 3 columns meet 2 rows, so the inner dimensions differ.
    ExpectEffectException([&] { (void)(a * a); }, kInvalidSize, "operator *");

    const Matrix row(1, {1, 2, 3});
    const Matrix column(3, {4, 5, 6});
    EXPECT_EQ((row * column).GetData(), std::vector<double> {32});
    const Matrix outer = column * row;
    EXPECT_EQ(outer.GetRows(), 3u);
    EXPECT_EQ(outer.ToVectors(), (std::vector<std::vector<double>> {{4, 8, 12}, {5, 10, 15}, {6, 12, 18}}));
}

TEST(Matrix, ProductSumsInAscendingOrder)
{
    // 1e16 + 1 rounds back to 1e16 before -1e16 is added.
    const Matrix row(1, {1e16, 1, -1e16});
    // Adding the two large terms first, or summing in higher precision, would give 1 instead of 0.
    const Matrix ones(3, {1, 1, 1});
    EXPECT_EQ((row * ones).GetData(), std::vector<double> {0.0});
}

TEST(Matrix, QuotientIsElementWise)
{
    EXPECT_EQ((Matrix(2, {1, 2}) / Matrix(2, {0.5, 4})).GetData(), (std::vector<double> {2, 0.5}));

    // 2^-52 is the smallest divisor magnitude accepted. The value just below it counts as zero,
    // with either sign, while epsilon itself divides normally.
    const double epsilon = std::ldexp(1.0, -52);
    const double subnormal = std::numeric_limits<double>::denorm_min();
    for (const double zero : {0.0, -0.0, 1e-17, subnormal, -std::nextafter(epsilon, 0.0)}) {
        SCOPED_TRACE(zero);
        // The bad divisor is the second element, so checking just the first one is not enough.
        ExpectEffectException(
            [&] {
                (void)(Matrix(2, {1, 1}) / Matrix(2, {1, zero}));
            },
            "Division by zero!", "operator /");
    }
    EXPECT_EQ((Matrix(1, {1}) / Matrix(1, {epsilon})).GetData(), std::vector<double> {1.0 / epsilon});
    EXPECT_EQ((Matrix(1, {1}) / Matrix(1, {-epsilon})).GetData(), std::vector<double> {-1.0 / epsilon});

    // NaN does not count as a zero divisor. It yields NaN in its own place and leaves the next
    // quotient, 4 / 2, intact.
    const Matrix withNaN = Matrix(2, {3, 4}) / Matrix(2, {std::numeric_limits<double>::quiet_NaN(), 2});
    EXPECT_TRUE(std::isnan(withNaN.GetData()[0]));
    EXPECT_EQ(withNaN.GetData()[1], 2.0);
    // A zero dividend is not tested.
    EXPECT_EQ((Matrix(1, {0}) / Matrix(1, {3})).GetData(), std::vector<double> {0.0});
}

TEST(Matrix, QuotientKeepsTheDividendsShape)
{
    const Matrix column(3, {2, 3, 5});
    const Matrix row(1, {2, 3, 5});
    // Equal element counts are enough for a quotient. The shapes may differ, and the result takes
    // the 3x1 shape of the dividend.
    const Matrix q = column / row;
    EXPECT_EQ(q.GetRows(), 3u);
    EXPECT_EQ(q.GetCols(), 1u);
    EXPECT_EQ(q.GetData(), (std::vector<double> {1, 1, 1}));
    // A divisor shorter than the dividend is never read past its end.
    ExpectEffectException([&] { (void)(column / Matrix(2, {1, 1})); }, kInvalidSize, "operator /");
}

TEST(Matrix, DiagonalOfAColumn)
{
    EXPECT_EQ(VectorToDiagonalMatrix(Matrix(3, {1.5, -2, 3})).ToVectors(),
        (std::vector<std::vector<double>> {{1.5, 0, 0}, {0, -2, 0}, {0, 0, 3}}));
    // A 1x1 matrix has one column and so passes as a column.
    const Matrix single = VectorToDiagonalMatrix(Matrix(1, {7}));
    EXPECT_EQ(single.GetRows(), 1u);
    EXPECT_EQ(single.GetData(), std::vector<double> {7});
    // A 1x3 row is rejected as well: the values must stand in a single column.
    for (const Matrix& notAColumn : {Matrix(1, {1, 2, 3}), Matrix(2, {1, 2, 3, 4})})
        ExpectEffectException([&] { (void)VectorToDiagonalMatrix(notAColumn); }, "Input matrix is not a vector!",
            "VectorToDiagonalMatrix");
}

TEST(Matrix, ToVectorsGivesRowsInOrder)
{
    EXPECT_EQ(Matrix(2, {1, 2, 3, 4, 5, 6}).ToVectors(), (std::vector<std::vector<double>> {{1, 2, 3}, {4, 5, 6}}));
}

} // namespace
