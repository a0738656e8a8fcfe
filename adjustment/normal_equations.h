// The reduced normal equations of a block adjustment.
//
// The unknowns are m = 2 * Basis parameters per image, followed by three
// coordinates (latitude, longitude, height) per point. A measurement of
// point k in image j gives two rows that touch only image j's parameters
// and point k's coordinates:
//   line row:    basis b at image j's first Basis parameters,  g_line at k
//   sample row:  the same b at image j's last Basis parameters, g_samp at k
// (the shift has b = (1), the affine correction b = (1, samp, line)).
// A row of a point's coordinate with weight w touches that coordinate only.
//
// The point part of the normal matrix is block diagonal (one 3 x 3 block
// N22_k per point) and the image-point part N12 is non-zero only for the
// measured pairs, so it is kept per pair: each of its elements receives a
// single product b_r * g_c from one row, and the pair's b, g_line and g_samp
// say it exactly. The points are eliminated pair by pair; only the image
// parameters form a dense system, solved and inverted without pivoting. The
// results are those of the dense partitioned solution to rounding, in memory
// linear in the measurements and time linear in the points.
//
// Threads: the measurements of different points may be added concurrently,
// and solve() spreads its work over threads so that every element of every
// sum still receives its terms one at a time in point order: the point parts
// are per point, the image parts are split by image (the rows of N11 and U1
// that belong to a range of images are formed and reduced by one task,
// which visits the points in ascending order), and the dense solution of
// the reduced system splits panels of elimination steps (two barriers per
// panel rather than one per step, which a busy machine turns into waits). The results are the same bits for any
// number of threads, those of a sequential pass through the points.
#ifndef VORRASK_ADJUSTMENT_NORMAL_EQUATIONS_H
#define VORRASK_ADJUSTMENT_NORMAL_EQUATIONS_H

#include <cstddef>
#include <memory>

#include "adjustment/measured_pairs.h"

namespace vorrask::detail {

// The coefficients past the first of an image's basis, kept per pair; the
// first is 1 in every correction and is not stored.
template <int Tail>
struct BasisTail {
    double tail[Tail];
};
template <>
struct BasisTail<0> {};

// The two rows of one measurement, weight 1. basis[0] is 1.
template <int Basis>
struct MeasurementRows {
    double basis[Basis];
    double point_line[3];
    double point_samp[3];
    double v_line;  // misclosures, observed minus computed
    double v_samp;
};

template <int Basis>
class ReducedNormalEquations {
public:
    static constexpr int kParams = 2 * Basis;

    // Takes all the memory of a block of image_count images whose points
    // are measured as `pairs` says (pairs must outlive the engine), for
    // solve() and the cofactors on up to `threads` threads. Returns false
    // when it cannot be obtained.
    bool allocate(int image_count, const MeasuredPairs& pairs, int threads = 1);

    // Empties the system. Every pair must then receive exactly one
    // measurement before the next solve.
    void clear();

    // Touches only the pair and the point: calls for different points may
    // run at the same time. The image part is summed by solve(). With one
    // thread the calls must come in pair order: the image sums and the
    // squared misclosures, which take their terms in that order, are then
    // formed here rather than in further passes over the pairs.
    void add_measurement(int point, std::size_t pair, const MeasurementRows<Basis>& rows);

    // One observation of coordinate 0, 1 or 2 (lat, lon, h) of a point, added
    // after the point's measurements.
    void add_coordinate_row(int point, int coordinate, double weight, double v);

    // The sum of the squared misclosures of all measurement rows, line then
    // sample, in pair order.
    double squared_misclosures() const;

    // Eliminates the points, solves for the image parameters and back
    // substitutes the point corrections. Once per clear().
    void solve();

    // The corrections of the last solve: kParams per image, in image order,
    // and three per point.
    const double* image_solution() const { return x1_.get(); }
    const double* point_solution(int point) const { return points_[point].u2; }

    // After the last solve: replaces the reduced matrix by its inverse.
    void invert_reduced();
    // After invert_reduced: diagonal element i of the image part of the
    // inverse of the full normal matrix (the cofactor of parameter i).
    double image_cofactor(int i) const { return n11_[static_cast<std::size_t>(i) * order_ + i]; }
    // After invert_reduced: the point's 3 x 3 block of the inverse of the
    // full normal matrix, row-major. Calls may run at the same time.
    void point_cofactor(int point, double q22[9]) const;

private:
    struct PairBlock : BasisTail<Basis - 1> {
        double g_line[3];
        double g_samp[3];
    };
    struct PointBlock {
        double n22[9];  // inverted in place by solve()
        // U2_k until the back substitution, which replaces it by the
        // point's correction x_k.
        double u2[3];
    };

    // The pair's image coefficients b (b[0] = 1).
    static void load_basis(const PairBlock& blk, double* b) {
        b[0] = 1.0;
        if constexpr (Basis > 1)
            for (int r = 1; r < Basis; ++r) b[r] = blk.tail[r - 1];
    }

    void reduce_images(int first, int last);
    void back_substitute(int point);
    // Splits the images into `groups` ranges of about equal work:
    // bounds[g] .. bounds[g + 1] - 1 for g < groups.
    void split_images(int groups, int* bounds) const;

    const MeasuredPairs* pairs_ = nullptr;
    int image_count_ = 0;
    int order_ = 0;  // kParams * image_count
    int threads_ = 1;
    std::unique_ptr<PairBlock[]> pair_blocks_;
    // With threads, the misclosures of every pair, line then sample, for
    // the image sums and the sum of squares (one thread forms those as the
    // measurements arrive and keeps none).
    std::unique_ptr<double[]> misclosures_;
    std::unique_ptr<PointBlock[]> points_;
    // Per image, the products its rows of N11 receive in the elimination.
    std::unique_ptr<double[]> image_work_;
    std::unique_ptr<double[]> n11_;  // order x order, reduced by solve()
    std::unique_ptr<double[]> u1_;
    std::unique_ptr<double[]> x1_;
    // order x order: N11 by blocks while reduce_images forms it, then the
    // dense solve's copy.
    std::unique_ptr<double[]> solve_scratch_;
    // With one thread, summed by add_measurement: per image the upper
    // triangle of b b^T and its rows' b v, and the squared misclosures.
    std::unique_ptr<double[]> image_bb_;  // Basis * Basis per image
    std::unique_ptr<double[]> image_bv_;  // kParams per image
    double squares_ = 0.0;
};

}  // namespace vorrask::detail

#endif
