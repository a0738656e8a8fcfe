// Inversion and solution without pivoting.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rfm/linalg.h"
#include "simulator/random.h"

namespace {

// Checks in-place inversion and the linear solve on row-major matrices, first on small cases
// worked by hand, then on generated systems whose answer is known beforehand. The two helpers
// supply matrices that elimination can handle without exchanging rows. A solve overwrites the
// right-hand side with the solution and keeps the matrix, while an inversion overwrites the
// matrix, so tests that use both on one array solve first. The last two tests pin the results for
// a zero leading pivot and for orders below one.
std::vector<double> identity(int n) {
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) a[static_cast<size_t>(i) * n + i] = 1;
    return a;
}

// A symmetric positive definite matrix A = B Bᵀ + n I.
std::vector<double> spd(int n, unsigned seed) {
    vorrask_sim::Random gen(seed);
    auto u = [](vorrask_sim::Random& r) { return r.uniform(-1.0, 1.0); };
    std::vector<double> b(static_cast<size_t>(n) * n), a(static_cast<size_t>(n) * n, 0.0);
    for (double& v : b) v = u(gen);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = i == j ? n : 0;
            for (int k = 0; k < n; ++k) s += b[i * n + k] * b[j * n + k];
            a[static_cast<size_t>(i) * n + j] = s;
        }
    return a;
}

}  // namespace

TEST(Invert, TwoByTwo) {
    // The determinant is 4*3 - 2*2 = 8, so the inverse is {3, -2, -2, 4} / 8.
    double a[4] = {4, 2, 2, 3};
    vorrask::detail::invert_in_place(a, 2);
    EXPECT_DOUBLE_EQ(a[0], 0.375);
    EXPECT_DOUBLE_EQ(a[1], -0.25);
    EXPECT_DOUBLE_EQ(a[2], -0.25);
    EXPECT_DOUBLE_EQ(a[3], 0.5);
}

TEST(Solve, TwoByTwoLeavesTheMatrixUnchanged) {
    double a[4] = {4, 2, 2, 3};
    // By the inverse, x0 = 0.375*2 - 0.25*1 = 0.5 and x1 = -0.25*2 + 0.5*1 = 0.
    double b[2] = {2, 1};
    vorrask::detail::solve(a, b, 2);
    EXPECT_DOUBLE_EQ(b[0], 0.5);
    EXPECT_DOUBLE_EQ(b[1], 0.0);
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], 2);
    EXPECT_EQ(a[3], 3);
}

TEST(Solve, OneByOne) {
    double a = 4, b = 2;
    vorrask::detail::solve(&a, &b, 1);
    EXPECT_EQ(b, 0.5);
    // Expecting 0.25 relies on the solve having left a at 4.
    vorrask::detail::invert_in_place(&a, 1);
    EXPECT_EQ(a, 0.25);
}

TEST(Solve, IdentityOfEveryOrderLeavesBUnchangedAndInvertsToItself) {
    for (int n : {1, 2, 3, 7, 18, 19, 40}) {
        std::vector<double> a = identity(n), b(n);
        // Multiples of one half are exact in a double, so the results can be compared without a
        // tolerance.
        for (int i = 0; i < n; ++i) b[i] = i - 2.5;
        const std::vector<double> b0 = b;
        vorrask::detail::solve(a.data(), b.data(), n);
        EXPECT_EQ(b, b0) << n;
        vorrask::detail::invert_in_place(a.data(), n);
        EXPECT_EQ(a, identity(n)) << n;
    }
}

TEST(Solve, SymmetricPositiveDefiniteSystemsOnTheStackAndOnTheHeap) {
    // Orders on both sides of the stack scratch limit.
    for (int n : {3, 6, vorrask::detail::kSmallOrder, vorrask::detail::kSmallOrder + 1, 60}) {
        const std::vector<double> a = spd(n, 7u + n);
        std::vector<double> x(n), b(n, 0.0);
        // The solution is chosen first and b computed as A x, so the solve has to bring x back.
        for (int i = 0; i < n; ++i) x[i] = std::sin(i + 1.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) b[i] += a[i * n + j] * x[j];
        std::vector<double> a_copy = a;
        vorrask::detail::solve(a_copy.data(), b.data(), n);
        EXPECT_EQ(a_copy, a);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-12) << n;

        // b now holds the solution, so the right-hand side is built anew in b2.
        std::vector<double> scratch(static_cast<size_t>(n) * n), b2(n, 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) b2[i] += a[i * n + j] * x[j];
        vorrask::detail::solve_with_scratch(a.data(), b2.data(), n, scratch.data());
        EXPECT_EQ(b2, b) << "the caller's scratch gives the same bits, order " << n;
    }
}

TEST(Invert, SymmetricPositiveDefiniteGivesASymmetricInverse) {
    for (int n : {2, 3, 12, 30}) {
        const std::vector<double> a = spd(n, 100u + n);
        std::vector<double> inv = a;
        vorrask::detail::invert_in_place(inv.data(), n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                EXPECT_NEAR(inv[i * n + j], inv[j * n + i], 1e-14);
                double s = 0;
                // Row i of A times column j of the inverse, which should give the identity.
                for (int k = 0; k < n; ++k) s += a[i * n + k] * inv[k * n + j];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
            }
    }
}

TEST(LinearAlgebra, ZeroLeadingPivotGivesNonFiniteResultsWithoutPivoting) {
    // This matrix is invertible (it is its own inverse), but elimination without row exchanges
    // divides by the zero at a[0]. One non-finite element is enough to pass.
    double a[4] = {0, 1, 1, 0};
    double b[2] = {1, 2};
    vorrask::detail::solve(a, b, 2);
    EXPECT_FALSE(std::isfinite(b[0]) && std::isfinite(b[1]));
    vorrask::detail::invert_in_place(a, 2);
    EXPECT_FALSE(std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]) &&
                 std::isfinite(a[3]));
}

TEST(LinearAlgebra, OrdersBelowOneTouchNothing) {
    double a[1] = {5}, b[1] = {7};
    for (int n : {0, -1, -100}) {
        vorrask::detail::invert_in_place(a, n);
        vorrask::detail::solve(a, b, n);
        EXPECT_EQ(a[0], 5);
        EXPECT_EQ(b[0], 7);
    }
}
