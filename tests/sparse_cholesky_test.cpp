// The sparse Cholesky of the reduced system against a dense solution and a
// dense inverse of the same matrix, with CHOLMOD's simplicial and
// supernodal factors (the selected inversion has one path for each).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "adjustment/sparse_cholesky.h"
#include "rfm/linalg.h"

namespace {

using vorrask::detail::SparseCholesky;

// A banded-with-gaps symmetric positive definite matrix of blocks, as a
// reduced system's: block rows of 6, each coupled with some later ones.
struct Matrix {
    int n = 0;
    std::vector<double> dense;  // n x n
    // Compressed columns: the entries of column c are at columns[c] up to but not including
    // columns[c + 1], with their row numbers in rows and their numbers in values at the same
    // positions. columns therefore has n + 1 elements.
    std::vector<int> columns, rows;  // lower triangle
    std::vector<double> values;
};

Matrix make_matrix(int blocks, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a;
    const int m = 6;
    a.n = blocks * m;
    a.dense.assign(static_cast<std::size_t>(a.n) * a.n, 0.0);
    for (int b1 = 0; b1 < blocks; ++b1)
        for (int b2 = b1; b2 < blocks; ++b2) {
            // Block 0, for example, is coupled with blocks 1, 5, 11, 22 and so on. The gaps make
            // the factor fill in entries the matrix does not have.
            const bool coupled = b1 == b2 || b2 - b1 == 1 || (b2 - b1 == 5 && b1 % 2 == 0) || (b1 * 7 + b2) % 11 == 0;
            if (!coupled) continue;
            for (int r = 0; r < m; ++r)
                for (int c = 0; c < m; ++c) {
                    const int i = b1 * m + r, j = b2 * m + c;
                    // Skips the lower half of a diagonal block, so each pair of elements is drawn
                    // once and mirrored, which keeps the matrix symmetric.
                    if (j < i) continue;
                    // Diagonal elements lie between 39 and 41, the others between -1 and 1; the
                    // heavy diagonal is what makes the matrix positive definite.
                    const double v = i == j ? 40.0 + u(rng) : u(rng);
                    a.dense[static_cast<std::size_t>(i) * a.n + j] = v;
                    a.dense[static_cast<std::size_t>(j) * a.n + i] = v;
                }
        }
    a.columns.push_back(0);
    for (int c = 0; c < a.n; ++c) {
        // Starts at the diagonal, which is not 0, so the first entry stored for a column is its
        // diagonal element. The test of a matrix that is not positive definite relies on this.
        for (int r = c; r < a.n; ++r) {
            const double v = a.dense[static_cast<std::size_t>(r) * a.n + c];
            if (v == 0.0) continue;
            a.rows.push_back(r);
            a.values.push_back(v);
        }
        a.columns.push_back(static_cast<int>(a.rows.size()));
    }
    return a;
}

TEST(SparseCholesky, SolvesAndInvertsOnThePatternAsADenseInverse) {
    for (SparseCholesky::Form form : {SparseCholesky::Form::Simplicial, SparseCholesky::Form::Supernodal})
        for (int blocks : {1, 7, 40, 100}) {
            SCOPED_TRACE(std::string(form == SparseCholesky::Form::Simplicial ? "simplicial" : "supernodal") +
                         ", " + std::to_string(blocks) + " blocks");
            const Matrix a = make_matrix(blocks, 3u + blocks);
            SparseCholesky chol(form);
            ASSERT_TRUE(chol.analyse(a.n, a.columns.data(), a.rows.data()));
            // The values go in after the analysis, which sees the pattern only, and before the
            // factorisation, in the same order as the row numbers.
            std::copy(a.values.begin(), a.values.end(), chol.values());
            ASSERT_TRUE(chol.factorise(3));

            std::vector<double> b(a.n), x(a.n), y(a.n);
            for (int i = 0; i < a.n; ++i) b[i] = std::sin(1.0 + i);
            ASSERT_TRUE(chol.solve(b.data(), x.data()));
            y = b;
            // The dense solver works in place: y enters as the right-hand side and leaves as the
            // solution, while b stays intact.
            ASSERT_TRUE(vorrask::detail::solve(a.dense.data(), y.data(), a.n));
            for (int i = 0; i < a.n; ++i) EXPECT_NEAR(y[i], x[i], 1e-13) << i;

            std::vector<double> inverse = a.dense;
            vorrask::detail::invert_in_place(inverse.data(), a.n);
            std::vector<double> z(a.values.size());
            ASSERT_TRUE(chol.inverse_on_pattern(z.data(), 3));
            // The same bits on one thread, factor and inverse.
            SparseCholesky again(form);
            ASSERT_TRUE(again.analyse(a.n, a.columns.data(), a.rows.data()));
            std::copy(a.values.begin(), a.values.end(), again.values());
            ASSERT_TRUE(again.factorise());
            std::vector<double> z1(a.values.size());
            ASSERT_TRUE(again.inverse_on_pattern(z1.data(), 1));
            EXPECT_EQ(0, std::memcmp(z.data(), z1.data(), sizeof(double) * z.size()));
            // Only positions in the pattern are compared, since z has one value per stored entry
            // of the matrix. Elements of the inverse elsewhere are not returned.
            for (int c = 0; c < a.n; ++c)
                for (int e = a.columns[c]; e < a.columns[c + 1]; ++e)
                    EXPECT_NEAR(inverse[static_cast<std::size_t>(a.rows[e]) * a.n + c], z[e], 1e-14)
                        << "row " << a.rows[e] << " column " << c;
        }
}

TEST(SparseCholesky, ReportsAMatrixThatIsNotPositiveDefinite) {
    for (SparseCholesky::Form form :
         {SparseCholesky::Form::Automatic, SparseCholesky::Form::Simplicial, SparseCholesky::Form::Supernodal}) {
        Matrix a = make_matrix(12, 1);
        // One negative diagonal element is enough: the unit vector of that column gives a
        // quadratic form of -5. The pattern is unchanged, so the analysis still succeeds and the
        // refusal must come from the factorisation.
        a.values[a.columns[20]] = -5.0;  // the diagonal element of column 20
        SparseCholesky chol(form);
        ASSERT_TRUE(chol.analyse(a.n, a.columns.data(), a.rows.data()));
        std::copy(a.values.begin(), a.values.end(), chol.values());
        EXPECT_FALSE(chol.factorise(2));
    }
}

}  // namespace
