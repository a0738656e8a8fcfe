// The reduced normal equations against a direct dense solution of the full
// normal equations N x = U and the diagonal blocks of N^-1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adjustment/measured_pairs.h"
#include "adjustment/normal_equations.h"
#include "rfm/linalg.h"
#include "vorrask/point_record.hpp"
#include "simulator/random.h"

namespace {

using vorrask::detail::MeasuredPairs;
using vorrask::detail::MeasurementRows;
using vorrask::detail::ReducedNormalEquations;

// Checks ReducedNormalEquations against a dense solution built from the same rows. SmallSystem
// draws the rows once from a seed; feed gives them to the engine and dense adds them into one
// matrix over image parameters and point coordinates, so both sides solve the same problem. The
// engine is used in the order allocate, clear, add rows, solve, read the solutions,
// invert_reduced, point_cofactor. A last test takes a point without measurements, whose cofactor
// can be worked out by hand.
struct CoordinateRow {
    int point;
    int coordinate;
    double weight;
    double v;
};

// A small block of rows: which images each point is measured in, the two
// rows of every measurement, and coordinate rows of a few points.
template <int Basis>
struct SmallSystem {
    int images = 3;
    int points = 9;
    std::vector<POINT_STRUCT> records;
    MeasuredPairs pairs;
    std::vector<MeasurementRows<Basis>> rows;  // one per pair
    std::vector<CoordinateRow> coordinates;

    explicit SmallSystem(unsigned seed) {
        vorrask_sim::Random rng(seed);
        auto unit = [](vorrask_sim::Random& r) { return r.uniform(-1.0, 1.0); };
        records.resize(points);
        for (int k = 0; k < points; ++k) {
            POINT_STRUCT& p = records[k];
            // A blank point is measured nowhere and any value but the marker counts as a
            // measurement, so 0.0 is enough. Point 4 skips image 4 % 3 = 1 and is measured in
            // images 0 and 2.
            p = vorrask::blank_point();
            // Points 0..2 in all images, the others in two of them.
            for (int j = 0; j < images; ++j)
                if (k < 3 || j != k % images) p.sample[j] = p.line[j] = 0.0;
        }
        EXPECT_TRUE(vorrask::detail::find_measured_pairs(records.data(), points, images, pairs));
        // There are 3 * 3 + 6 * 2 = 21 pairs, hence 42 measurement rows. With the 9 coordinate
        // rows that makes 51, enough for the 45 unknowns of the larger case, Basis = 3.
        for (std::size_t q = 0; q < pairs.pair_count; ++q) {
            MeasurementRows<Basis> r;
            r.basis[0] = 1.0;
            for (int i = 1; i < Basis; ++i) r.basis[i] = unit(rng);
            for (int c = 0; c < 3; ++c) {
                r.point_line[c] = 3.0 * unit(rng);
                r.point_samp[c] = 3.0 * unit(rng);
            }
            r.v_line = unit(rng);
            r.v_samp = unit(rng);
            rows.push_back(r);
        }
        // Known coordinates of three points fix the block.
        for (int k : {0, 4, 7})
            for (int c = 0; c < 3; ++c) coordinates.push_back({k, c, 2.0 + c + k, 0.1 * unit(rng)});
    }

    // Pairs are stored point by point and end(k) is one past the last pair of point k, so the
    // first k with end(k) > pair owns it. Points 0 to 2 have three pairs each, so end(2) = 9 and
    // pair 9 belongs to point 3. The pair must be below pair_count.
    int point_of(std::size_t pair) const {
        int k = 0;
        while (pairs.end(k) <= pair) ++k;
        return k;
    }

    void feed(ReducedNormalEquations<Basis>& eq) const {
        eq.clear();
        for (int k = 0; k < points; ++k)
            for (std::size_t q = pairs.begin(k); q < pairs.end(k); ++q) eq.add_measurement(k, q, rows[q]);
        for (const CoordinateRow& c : coordinates) eq.add_coordinate_row(c.point, c.coordinate, c.weight, c.v);
    }

    // The full normal equations over image parameters, then point coordinates.
    void dense(std::vector<double>& n, std::vector<double>& u) const {
        constexpr int m = 2 * Basis;
        const int ni = m * images;
        const int order = ni + 3 * points;
        n.assign(static_cast<std::size_t>(order) * order, 0.0);
        u.assign(order, 0.0);
        // Adds one row a with weight w: w * a * a^T to n and w * a * v to u.
        auto add = [&](const std::vector<double>& a, double w, double v) {
            for (int r = 0; r < order; ++r) {
                if (a[r] == 0.0) continue;
                for (int c = 0; c < order; ++c) n[static_cast<std::size_t>(r) * order + c] += w * a[r] * a[c];
                u[r] += w * a[r] * v;
            }
        };
        for (std::size_t q = 0; q < pairs.pair_count; ++q) {
            const int j = pairs.image[q];
            const int k = point_of(q);
            std::vector<double> line(order, 0.0), samp(order, 0.0);
            for (int i = 0; i < Basis; ++i) {
                // Each image has Basis line parameters followed by Basis sample parameters. For
                // Basis = 3, image 1 has its line parameters in columns 6 to 8 and its sample
                // parameters in 9 to 11.
                line[m * j + i] = rows[q].basis[i];
                samp[m * j + Basis + i] = rows[q].basis[i];
            }
            for (int c = 0; c < 3; ++c) {
                line[ni + 3 * k + c] = rows[q].point_line[c];
                samp[ni + 3 * k + c] = rows[q].point_samp[c];
            }
            add(line, 1.0, rows[q].v_line);
            add(samp, 1.0, rows[q].v_samp);
        }
        for (const CoordinateRow& c : coordinates) {
            std::vector<double> a(order, 0.0);
            a[ni + 3 * c.point + c.coordinate] = 1.0;
            add(a, c.weight, c.v);
        }
    }
};

template <int Basis>
void expect_engine_matches_dense(unsigned seed) {
    SmallSystem<Basis> s(seed);
    constexpr int m = 2 * Basis;
    const int ni = m * s.images;
    const int order = ni + 3 * s.points;

    std::vector<double> n, u;
    s.dense(n, u);
    std::vector<double> x = u;
    ASSERT_TRUE(vorrask::detail::solve(n.data(), x.data(), order));
    // Copied after solve has run, so this relies on solve leaving the matrix n unchanged. Only x
    // is overwritten, from right-hand side to solution.
    std::vector<double> inverse = n;
    vorrask::detail::invert_in_place(inverse.data(), order);

    ReducedNormalEquations<Basis> eq;
    ASSERT_TRUE(eq.allocate(s.images, s.pairs));
    // Twice: a second system after clear() must not see the first.
    for (int pass = 0; pass < 2; ++pass) {
        s.feed(eq);
        eq.solve();
    }

    auto near = [](double expected) { return 1e-10 * (1.0 + std::fabs(expected)); };
    for (int i = 0; i < ni; ++i) EXPECT_NEAR(eq.image_solution()[i], x[i], near(x[i])) << "image parameter " << i;
    for (int k = 0; k < s.points; ++k)
        for (int c = 0; c < 3; ++c) {
            const double expected = x[ni + 3 * k + c];
            EXPECT_NEAR(eq.point_solution(k)[c], expected, near(expected)) << "point " << k << " coordinate " << c;
        }

    eq.invert_reduced();
    for (int k = 0; k < s.points; ++k) {
        double q22[9];
        eq.point_cofactor(k, q22);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // The comparison is with the inverse of the full matrix, so the cofactor must
                // include the uncertainty of the image parameters, not just the inverse of the
                // point's own 3 by 3 block.
                const int row = ni + 3 * k + r, col = ni + 3 * k + c;
                const double expected = inverse[static_cast<std::size_t>(row) * order + col];
                EXPECT_NEAR(q22[3 * r + c], expected, near(expected)) << "point " << k << " (" << r << "," << c << ")";
            }
    }
}

}  // namespace

TEST(ReducedNormalEquations, ShiftRowsMatchDenseSolutionAndInverse) {
    for (unsigned seed : {1u, 2u, 3u}) expect_engine_matches_dense<1>(seed);
}

TEST(ReducedNormalEquations, AffineRowsMatchDenseSolutionAndInverse) {
    for (unsigned seed : {1u, 2u, 3u}) expect_engine_matches_dense<3>(seed);
}

TEST(ReducedNormalEquations, PointWithOnlyCoordinateRowsHasTheInverseWeights) {
    // A point measured nowhere: its cofactor is diag(1 / w).
    std::vector<POINT_STRUCT> records(2, vorrask::blank_point());
    records[0].sample[0] = records[0].line[0] = 1.0;
    MeasuredPairs pairs;
    ASSERT_TRUE(vorrask::detail::find_measured_pairs(records.data(), 2, 1, pairs));
    ReducedNormalEquations<1> eq;
    ASSERT_TRUE(eq.allocate(1, pairs));
    eq.clear();
    // This one measurement gives the image's two shift parameters rows to be solved from; without
    // it the system would be singular.
    eq.add_measurement(0, 0, MeasurementRows<1>{{1.0}, {1.0, 0.5, 0.2}, {-0.3, 1.0, 0.1}, 0.2, -0.1});
    // Powers of two, so the inverses 0.25, 0.0625 and 0.015625 are exact in binary.
    const double w[3] = {4.0, 16.0, 64.0};
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) eq.add_coordinate_row(k, c, w[c], 0.0);
    eq.solve();
    eq.invert_reduced();
    double q22[9];
    eq.point_cofactor(1, q22);
    EXPECT_DOUBLE_EQ(q22[0], 0.25);
    EXPECT_DOUBLE_EQ(q22[4], 1.0 / 16.0);
    EXPECT_DOUBLE_EQ(q22[8], 1.0 / 64.0);
    // No row links two coordinates of this point, so the off-diagonal term is exactly zero.
    EXPECT_EQ(q22[1], 0.0);
}
