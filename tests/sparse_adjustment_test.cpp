// The sparse block adjustment against the dense legacy adjustment on the
// same blocks (a peer on the same rows: equal to 1e-9 px once both have
// converged), and its own behaviour: priors that hold a control-free block
// at the truth, fixed images, gross errors flagged, the same bits for any
// thread count, conjugate gradients equal to the factor where it would not
// fit its memory budget, and refusals of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/sparse_blocks.h"
#include "fixtures/synthetic_block.h"
#include "vorrask/adjustment.hpp"
#include "vorrask/point_record.hpp"
#include "vorrask/rpc_model.hpp"
#include "vorrask/sparse_adjustment.hpp"

namespace {

using vorrask::CorrectionModel;
using vorrask::PointKind;
using vorrask::SparseAdjustOptions;
using vorrask::SparseAdjustResult;

// Turns a tolerance in metres into degrees: 6 m is 6 / 111320, about 5.4e-5 degrees. The same
// factor serves latitude and longitude; away from the equator a degree of longitude is shorter, so
// there the longitude bound is the tighter one on the ground.
constexpr double kMetresPerDegree = 111320.0;

// The largest difference of two corrections in pixels over the image (a
// linear term taken at the far edge, as the adjustments measure changes).
double correction_difference_px(const _rpc_2& r, const double* a, const double* b) {
    // Indexed by i % 3 below, so each row of three coefficients is weighted as constant, sample
    // term, line term. With an offset and a scale of 5000 the edge is at 10000, and a difference
    // of 1e-14 in a linear term counts as 1e-10 px.
    const double edge[3] = {1.0, std::fabs(r.SAMP_OFF) + std::fabs(r.SAMP_SCALE),
                            std::fabs(r.LINE_OFF) + std::fabs(r.LINE_SCALE)};
    double d = 0;
    // The result is the largest single term, not the sum of the terms, so a bound on it holds for
    // each coefficient on its own.
    for (int i = 0; i < 6; ++i) d = std::fmax(d, std::fabs(a[i] - b[i]) * edge[i % 3]);
    return d;
}

// What the dense engine leaves behind, gathered so that it can be compared with a
// SparseAdjustResult: one correction per image in block order, the points with their adjusted
// coordinates and sigmas, and the outcome with sigma0 and the correction sigmas.
struct DenseResult {
    std::vector<std::array<double, 6>> correction;
    std::vector<POINT_STRUCT> points;
    vorrask::AdjustOutcome outcome;
};

// adjust_block works in place on the models and points it is handed, so it gets copies. The
// caller's block stays as it was and can be converted for the sparse engine afterwards; adjusting
// the block itself would start the second engine from the first one's answer.
DenseResult dense(const fixtures::Block& block, CorrectionModel model) {
    DenseResult d;
    std::vector<_rpc_2> rpc = block.rpc;
    d.points = block.points;
    vorrask::AdjustOptions o;
    o.model = model;
    // An EXPECT, because gtest's fatal assertions return without a value and so cannot stand in a
    // function that returns a result.
    EXPECT_EQ(1, vorrask::adjust_block(static_cast<int>(rpc.size()), rpc.data(),
                                       static_cast<int>(d.points.size()), d.points.data(), o, &d.outcome));
    // The corrections are read back from the adjusted models, not from the outcome, as six values
    // per image in the coefficient order that the comparison with the sparse result relies on.
    for (const _rpc_2& r : rpc) {
        std::array<double, 6> c;
        vorrask::ImageCorrection::of(r).to_array(c.data());
        d.correction.push_back(c);
    }
    return d;
}

// Both engines on one legacy block: corrections, tie points, sigma0 and
// every posterior sigma.
void expect_equal_to_dense(const fixtures::Block& block, CorrectionModel model) {
    const DenseResult d = dense(block, model);
    const fixtures::SparseBlockData s = fixtures::sparse_from_legacy(block);
    SparseAdjustOptions o;
    o.model = model;
    const SparseAdjustResult r = vorrask::adjust_sparse(s.view(), o);
    EXPECT_TRUE(r.converged);
    for (std::size_t j = 0; j < block.rpc.size(); ++j) {
        EXPECT_LT(correction_difference_px(block.rpc[j], d.correction[j].data(), r.correction[j].data()), 1e-9)
            << "image " << j;
        // The tolerance is relative: a sigma of 2e-3 may differ by 2e-10. Where the dense sigma is
        // 0 the bound shrinks to 1e-300, so the sparse sigma has to be 0 as well.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(d.outcome.correction_sigma[j][i], r.correction_sigma[j][i],
                        1e-7 * d.outcome.correction_sigma[j][i] + 1e-300)
                << "image " << j << " field " << i;
    }
    EXPECT_NEAR(d.outcome.sigma0, r.sigma0, 1e-9 * d.outcome.sigma0);
    // Coordinates are compared for tie points only, sigmas for control points too. A bound of
    // 1e-12 degrees is about 1e-7 m on the ground, somewhat tighter than the 1e-6 allowed for the
    // height.
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        const POINT_STRUCT& p = d.points[k];
        if (vorrask::is_tie(p)) {
            EXPECT_NEAR(p.lat, r.point[k][0], 1e-12) << "point " << k;
            EXPECT_NEAR(p.lon, r.point[k][1], 1e-12) << "point " << k;
            EXPECT_NEAR(p.h, r.point[k][2], 1e-6) << "point " << k;
        }
        EXPECT_NEAR(p.sigma_lat, r.point_sigma[k][0], 1e-7 * p.sigma_lat) << "point " << k;
        EXPECT_NEAR(p.sigma_lon, r.point_sigma[k][1], 1e-7 * p.sigma_lon) << "point " << k;
        EXPECT_NEAR(p.sigma_h, r.point_sigma[k][2], 1e-7 * p.sigma_h) << "point " << k;
    }
}

struct LegacyCase {
    const char* name;
    int images;
    int points;
    int min_views, max_views;
    int control_every;
    double noise_px;
    fixtures::TrueCorrection truth;
};

// Each block is solved with both models, six comparisons in all. The shift model also runs on
// blocks whose true correction is affine: it cannot express that truth, so the misfit stays in the
// residuals, and the engines must still agree on sigma0 and the sigmas that follow from it.
TEST(SparseAdjustment, EqualsTheDenseAdjustmentOnSyntheticBlocks) {
    const LegacyCase cases[] = {
        {"two images, shifts", 2, 120, 2, 2, 6, 0.3, fixtures::TrueCorrection::shift},
        {"five images, affine", 5, 300, 2, 4, 10, 0.5, fixtures::TrueCorrection::affine},
        {"nine images, few views", 9, 400, 2, 3, 12, 0.2, fixtures::TrueCorrection::affine},
    };
    for (const LegacyCase& c : cases)
        for (CorrectionModel model : {CorrectionModel::Shift, CorrectionModel::Affine}) {
            // The expectations sit in a helper shared by all cases; the trace puts the block and
            // the model into its failure messages.
            SCOPED_TRACE(std::string(c.name) + (model == CorrectionModel::Shift ? ", shift" : ", affine"));
            fixtures::BlockOptions o;
            o.images = c.images;
            o.points = c.points;
            o.min_images_per_point = c.min_views;
            o.max_images_per_point = c.max_views;
            o.control_every = c.control_every;
            o.noise_px = c.noise_px;
            o.correction = c.truth;
            expect_equal_to_dense(fixtures::make_block(o), model);
        }
}

// The sample block's file, read here in the few lines its rows need.
fixtures::Block sample_block() {
    // Built from the source directory given at compile time, so the test finds the file whatever
    // directory it is run from.
    const std::string dir = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block";
    fixtures::Block b;
    std::ifstream in(dir + "/block.csv");
    // Maps a point's id in the file to its position in the block. A measurement row names its
    // point by id, so the point's row has to come earlier in the file; otherwise the measurement
    // is dropped as unknown.
    std::map<std::string, int> index;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        // A plain split at commas, without quoting. An empty cell at the very end of a row yields
        // no entry, so f can be shorter than the row's number of columns.
        for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
        // The first cell tells the kind of row, and a second cell of "index" or "id" marks a
        // heading row. Images are numbered by the order of their rows, as the index cell is not
        // read; the image numbers in the measurement rows must follow the same order.
        if (f[0] == "image" && f[1] != "index") {
            b.rpc.push_back(vorrask::read_rpc(dir + "/" + f[2]).rpc);
        } else if (f[0] == "point" && f[1] != "id" && f[2] != "check") {
            // Check points do not get this far, so they have no entry in the index and their
            // measurements are skipped with them. Only control rows have their sigma cells read; a
            // tie point keeps those of blank_point.
            POINT_STRUCT p = vorrask::blank_point();
            p.kind = f[2] == "control" ? vorrask::kControlPoint : vorrask::kTiePoint;
            p.lat = std::stod(f[3]), p.lon = std::stod(f[4]), p.h = std::stod(f[5]);
            if (p.kind == vorrask::kControlPoint)
                p.sigma_lat = std::stod(f[6]), p.sigma_lon = std::stod(f[7]), p.sigma_h = std::stod(f[8]);
            // Taken before the push, when the size is still the position the new point will have.
            index[f[1]] = static_cast<int>(b.points.size());
            b.points.push_back(p);
        } else if (f[0] == "measurement" && f[1] != "id" && index.count(f[1])) {
            // The lookup with [] would insert an unknown id as position 0 and give the measurement
            // to the first point; the count in the condition above rules that out.
            POINT_STRUCT& p = b.points[index[f[1]]];
            const int j = std::stoi(f[2]);
            p.sample[j] = std::stod(f[3]);
            p.line[j] = std::stod(f[4]);
        }
    }
    return b;
}

// The two size checks come first and are fatal. If the file could not be opened the reader would
// return an empty block, and the loops of the comparison would then have nothing to compare.
TEST(SparseAdjustment, EqualsTheDenseAdjustmentOnTheSampleBlock) {
    const fixtures::Block block = sample_block();
    ASSERT_EQ(4u, block.rpc.size());
    ASSERT_GT(block.points.size(), 200u);
    expect_equal_to_dense(block, CorrectionModel::Shift);
    expect_equal_to_dense(block, CorrectionModel::Affine);
}

// Compares bytes instead of values, so a NaN sigma matches the same NaN, which == would refuse,
// while 0.0 and -0.0 count as different. The sizes are tested first, which keeps memcmp within
// both arrays.
bool same_bits(const SparseAdjustResult& a, const SparseAdjustResult& b) {
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), sizeof(x[0]) * x.size()) == 0;
    };
    return same(a.correction, b.correction) && same(a.correction_sigma, b.correction_sigma) &&
           same(a.point, b.point) && same(a.point_sigma, b.point_sigma) && same(a.outlier, b.outlier) &&
           std::memcmp(&a.sigma0, &b.sigma0, sizeof(double)) == 0 && a.iterations == b.iterations;
}

TEST(SparseAdjustment, GivesTheSameBitsForAnyThreadCount) {
    // A small block (a simplicial factor) and a wide one with few
    // measurements per image (a supernodal factor, its selected inversion
    // spread over the threads).
    const int sizes[][2] = {{12, 150}, {144, 25}};
    // Each block is solved plain and robust, once on one thread and once on four. A sum whose
    // order depended on the scheduling would differ in its last bits, and that is enough to fail
    // here.
    for (const auto& size : sizes) {
        fixtures::GridOptions g;
        g.images = size[0];
        g.measurements_per_image = size[1];
        g.gross_fraction = 0.02;
        g.height_prior_sigma = 3.0;
        g.control_every = 10;
        const fixtures::SparseBlockData block = fixtures::grid_block(g);
        for (bool robust : {false, true}) {
            SparseAdjustOptions o;
            o.robust = robust;
            o.threads = 1;
            const SparseAdjustResult one = vorrask::adjust_sparse(block.view(), o);
            o.threads = 4;
            const SparseAdjustResult four = vorrask::adjust_sparse(block.view(), o);
            EXPECT_TRUE(same_bits(one, four)) << size[0] << " images, " << (robust ? "robust" : "plain");
        }
    }
}

// A memory budget too small for any factor sends the reduced systems to
// conjugate gradients: the same solution and sigmas as the factor's, on a
// block with control, on one held by priors and a fixed image, and with the
// robust stages; the same bits for any thread count.
TEST(SparseAdjustment, ConjugateGradientsBeyondTheFactorBudgetAgreeWithTheFactor) {
    // One block set-up, solved three times below: by the factor, by conjugate gradients on one
    // thread, and by conjugate gradients on four.
    struct Case {
        const char* name;
        CorrectionModel model;
        int control_every;
        bool priors, robust;
    };
    const Case cases[] = {
        {"affine, control", CorrectionModel::Affine, 10, false, false},
        {"shift, control", CorrectionModel::Shift, 10, false, false},
        {"affine, priors and a fixed image", CorrectionModel::Affine, 0, true, false},
        {"affine, robust", CorrectionModel::Affine, 10, false, true},
    };
    for (const Case& c : cases) {
        fixtures::GridOptions g;
        g.images = 20;
        g.measurements_per_image = 60;
        g.control_every = c.control_every;
        g.height_prior_sigma = 3.0;
        // Gross errors go in only where the robust stages run; the other cases compare plain least
        // squares on ordinary noise.
        g.gross_fraction = c.robust ? 0.02 : 0.0;
        fixtures::SparseBlockData block = fixtures::grid_block(g);
        // This case has no control points, so the priors and the one fixed image have to supply
        // the datum. The sigmas come from each image's own model, hence the loop over the images.
        if (c.priors) {
            for (vorrask::SparseImage& im : block.images) im.prior_sigma = vorrask::default_prior_sigma(im.rpc, 5.0);
            block.images[7].fixed = true;
        }
        SparseAdjustOptions o;
        o.model = c.model;
        o.robust = c.robust;
        const SparseAdjustResult factor = vorrask::adjust_sparse(block.view(), o);
        // One byte is below the size of any factor, which forces the other solver; the predicted
        // size is checked to be above 1 further down. The options object is reused, so the budget
        // also holds for the run on four threads.
        o.factor_memory_budget_bytes = 1;
        o.threads = 1;
        const SparseAdjustResult cg = vorrask::adjust_sparse(block.view(), o);
        o.threads = 4;
        const SparseAdjustResult cg4 = vorrask::adjust_sparse(block.view(), o);
        EXPECT_EQ(vorrask::ReducedSolver::Cholesky, factor.reduced_solver) << c.name;
        EXPECT_EQ(0, factor.cg_iterations) << c.name;
        EXPECT_EQ(vorrask::ReducedSolver::ConjugateGradients, cg.reduced_solver) << c.name;
        EXPECT_GT(cg.predicted_factor_bytes, 1.0) << c.name;
        EXPECT_GT(cg.cg_iterations, 0) << c.name;
        EXPECT_TRUE(cg.converged) << c.name;
        EXPECT_TRUE(same_bits(cg, cg4)) << c.name;
        EXPECT_NEAR(factor.sigma0, cg.sigma0, 1e-9 * factor.sigma0) << c.name;
        EXPECT_EQ(factor.outlier, cg.outlier) << c.name;
        for (std::size_t j = 0; j < block.images.size(); ++j) {
            double a[6], b[6];
            std::copy(factor.correction[j].begin(), factor.correction[j].end(), a);
            std::copy(cg.correction[j].begin(), cg.correction[j].end(), b);
            // The bound is ten times the 1e-9 px used against the dense engine, since conjugate
            // gradients approach the solution by iteration where the factor solves directly.
            EXPECT_LT(correction_difference_px(block.images[j].rpc, a, b), 1e-8) << c.name << ", image " << j;
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(factor.correction_sigma[j][i], cg.correction_sigma[j][i],
                            1e-7 * factor.correction_sigma[j][i])
                    << c.name << ", image " << j << " field " << i;
        }
        for (std::size_t k = 0; k < block.points.size(); ++k)
            for (int a = 0; a < 3; ++a) {
                // The first two coordinates are in degrees and the third is a height: 1e-11
                // degrees is about 1.1e-6 m, so the two bounds are of similar size on the ground.
                EXPECT_NEAR(factor.point[k][a], cg.point[k][a], a < 2 ? 1e-11 : 1e-6) << c.name << ", point " << k;
                // A point without a sigma has NaN there, and a NaN difference fails any
                // EXPECT_NEAR. Both solvers must agree that there is no sigma, and the numeric
                // comparison is then skipped.
                if (std::isnan(factor.point_sigma[k][a])) {
                    EXPECT_TRUE(std::isnan(cg.point_sigma[k][a])) << c.name << ", point " << k;
                    continue;
                }
                EXPECT_NEAR(factor.point_sigma[k][a], cg.point_sigma[k][a], 1e-7 * factor.point_sigma[k][a])
                    << c.name << ", point " << k;
            }
    }

    // An image without measurements: no factor to find it singular, but its
    // own block is, and the refusal says so.
    fixtures::GridOptions g;
    g.images = 4;
    g.measurements_per_image = 40;
    fixtures::SparseBlockData block = fixtures::grid_block(g);
    // The copy becomes image 4, while the measurements refer to images 0 to 3 only. It has no
    // prior and is not fixed, so nothing contributes to its block of the reduced system.
    block.images.push_back(block.images.back());
    SparseAdjustOptions o;
    o.factor_memory_budget_bytes = 1;
    try {
        vorrask::adjust_sparse(block.view(), o);
        ADD_FAILURE() << "accepted";
    } catch (const vorrask::Error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("the reduced system is singular")) << e.what();
    }
}

// Every free image's correction within 3 posterior sigmas of the truth.
void expect_within_three_sigma(const fixtures::SparseBlockData& block, const SparseAdjustResult& r) {
    for (std::size_t j = 0; j < block.images.size(); ++j)
        for (int i = 0; i < 6; ++i) {
            // A sigma of 0 marks a coefficient that was not estimated, such as those of a fixed
            // image. Three times 0 would demand exact equality with the truth, so it is left out.
            // For the others, a sigma of 0.02 allows a deviation of 0.06.
            if (r.correction_sigma[j][i] == 0) continue;
            EXPECT_LE(std::fabs(r.correction[j][i] - block.true_correction[j][i]), 3.0 * r.correction_sigma[j][i])
                << "image " << j << " field " << vorrask::ImageCorrection::kNames[i];
        }
}

TEST(SparseAdjustment, PriorsHoldABlockWithoutControlAtTheTruth) {
    fixtures::GridOptions g;
    g.images = 16;
    g.measurements_per_image = 200;
    g.control_every = 0;
    g.correction_scale = 0.0;  // the delivered models are right
    g.height_prior_sigma = 2.0;
    fixtures::SparseBlockData block = fixtures::grid_block(g);
    SparseAdjustOptions o;
    // Height priors alone do not fix the block's position, so this first run has to be refused.
    // The same block is solved next with nothing added but the image priors, which shows that they
    // supply the datum.
    EXPECT_THROW(vorrask::adjust_sparse(block.view(), o), vorrask::Error);  // no datum

    for (vorrask::SparseImage& im : block.images) im.prior_sigma = vorrask::default_prior_sigma(im.rpc, 5.0);
    const SparseAdjustResult r = vorrask::adjust_sparse(block.view(), o);
    EXPECT_TRUE(r.converged);
    EXPECT_LE(r.iterations, 8);
    expect_within_three_sigma(block, r);
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        // The horizontal bound is 6 m expressed in degrees, the vertical one 4 m against a height
        // prior sigma of 2.
        EXPECT_NEAR(block.true_point[k][0], r.point[k][0], 6.0 / kMetresPerDegree) << "point " << k;
        EXPECT_NEAR(block.true_point[k][1], r.point[k][1], 6.0 / kMetresPerDegree) << "point " << k;
        EXPECT_NEAR(block.true_point[k][2], r.point[k][2], 4.0) << "point " << k;
    }

    // Virtual control points of the delivered models in place of the priors.
    for (vorrask::SparseImage& im : block.images) {
        // The image priors are cleared first, so that the virtual control points alone hold the
        // block in this run.
        im.prior_sigma = {};
        im.virtual_control_sigma_px = 1.0;
    }
    const SparseAdjustResult v = vorrask::adjust_sparse(block.view(), o);
    EXPECT_TRUE(v.converged);
    expect_within_three_sigma(block, v);
}

TEST(SparseAdjustment, AFixedImageKeepsItsDeliveredCorrection) {
    fixtures::GridOptions g;
    g.images = 9;
    g.control_every = 0;
    g.correction_scale = 0.0;
    g.height_prior_sigma = 1.0;
    fixtures::SparseBlockData block = fixtures::grid_block(g);
    block.images[4].fixed = true;
    // Written into the model before the adjustment, because a fixed image takes its correction
    // from there. The block was generated with a correction scale of 0, so this shift is the only
    // one put in.
    block.images[4].rpc.CL0 = 0.25;  // its delivered correction
    SparseAdjustOptions o;
    o.model = CorrectionModel::Shift;
    const SparseAdjustResult r = vorrask::adjust_sparse(block.view(), o);
    // Exact equality, without a tolerance: a fixed image is no unknown, so its value must come
    // back unchanged and with a sigma of 0.
    EXPECT_EQ(0.25, r.correction[4][vorrask::ImageCorrection::CL0]);
    EXPECT_EQ(0.0, r.correction_sigma[4][vorrask::ImageCorrection::CL0]);
    // The others follow it: the block moved by the fixed image's shift.
    for (std::size_t j = 0; j < block.images.size(); ++j)
        EXPECT_NEAR(0.25, r.correction[j][vorrask::ImageCorrection::CL0], 0.3) << "image " << j;
}

TEST(SparseAdjustment, FlagsGrossErrors) {
    fixtures::GridOptions g;
    g.images = 16;
    g.measurements_per_image = 250;
    g.gross_fraction = 0.03;
    g.control_every = 20;
    fixtures::SparseBlockData block = fixtures::grid_block(g);
    SparseAdjustOptions o;
    o.robust = true;
    const SparseAdjustResult r = vorrask::adjust_sparse(block.view(), o);
    std::size_t gross = 0, found = 0, false_flags = 0;
    // Sorts each measurement by what the generator planted and what the adjustment flagged. With
    // 100 planted, 99 of them flagged and 2 good ones flagged as well, gross is 100, found 99 and
    // false_flags 2.
    for (std::size_t q = 0; q < block.measurements.size(); ++q) {
        gross += block.gross[q];
        found += block.gross[q] && r.outlier[q];
        false_flags += !block.gross[q] && r.outlier[q];
    }
    // Guards the checks below against a block with hardly any gross errors, in which finding all
    // of them would prove little.
    ASSERT_GT(gross, 50u);
    EXPECT_EQ(gross, found);
    // Integer division: 120 gross errors allow 120 / 20 + 2 = 8 good measurements flagged by
    // mistake, whereas not one gross error may be missed.
    EXPECT_LE(false_flags, gross / 20 + 2);
    EXPECT_EQ(found + false_flags, r.outlier_count);
    EXPECT_LT(r.sigma0, 0.4);
    expect_within_three_sigma(block, r);
}

TEST(SparseAdjustment, LeavesCheckPointsOutAndIntersectsThem) {
    fixtures::GridOptions g;
    g.images = 9;
    g.measurements_per_image = 120;
    g.control_every = 10;
    const fixtures::SparseBlockData full = fixtures::grid_block(g);
    // Every seventh tie point becomes a check point at its true coordinates;
    // the same block without those points at all.
    fixtures::SparseBlockData with_checks = full, without;
    without.images = full.images;
    // Old position to new position, -1 for a point left out. If point 3 is the first one taken
    // out, points 0 to 2 keep their numbers, 3 becomes -1 and 4 becomes 3.
    std::vector<int> renumber(full.points.size(), -1);
    for (std::size_t k = 0; k < full.points.size(); ++k) {
        const bool check = full.points[k].kind == PointKind::Tie && k % 7 == 3;
        if (check) {
            vorrask::SparsePoint& p = with_checks.points[k];
            p.kind = PointKind::Check;
            p.lat = full.true_point[k][0], p.lon = full.true_point[k][1], p.h = full.true_point[k][2];
            continue;
        }
        renumber[k] = static_cast<int>(without.points.size());
        without.points.push_back(full.points[k]);
    }
    // Renumbering keeps the points in ascending order, so the filtered measurements stay
    // point-major, as the adjustment demands.
    for (const vorrask::SparseMeasurement& e : full.measurements)
        if (renumber[e.point] >= 0) without.measurements.push_back({renumber[e.point], e.image, e.sample, e.line});

    const SparseAdjustResult a = vorrask::adjust_sparse(with_checks.view(), SparseAdjustOptions());
    const SparseAdjustResult b = vorrask::adjust_sparse(without.view(), SparseAdjustOptions());
    ASSERT_EQ(a.correction.size(), b.correction.size());
    // Equality to the bit is asked for, so check points must not enter the normal equations at
    // all; even a tiny weight would change the last digits.
    EXPECT_EQ(0, std::memcmp(a.correction.data(), b.correction.data(), sizeof(a.correction[0]) * a.correction.size()));
    EXPECT_EQ(a.sigma0, b.sigma0);
    for (std::size_t k = 0; k < full.points.size(); ++k) {
        if (with_checks.points[k].kind != PointKind::Check) continue;
        // Within 4.5 posterior sigmas of the truth (the noise of a few rays).
        for (int c = 0; c < 3; ++c) {
            // Tested on its own because the next check would say little without it; a NaN sigma
            // fails here too, as NaN > 0 is false.
            EXPECT_GT(a.point_sigma[k][c], 0.0);
            EXPECT_LE(std::fabs(full.true_point[k][c] - a.point[k][c]), 4.5 * a.point_sigma[k][c])
                << "point " << k << " coordinate " << c;
        }
    }
}

TEST(SparseAdjustment, RefusesBadInput) {
    fixtures::GridOptions g;
    g.images = 4;
    g.measurements_per_image = 40;
    g.control_every = 5;
    const fixtures::SparseBlockData good = fixtures::grid_block(g);
    // Each case damages a fresh copy of the good block in one way and names a part of the message
    // it expects. The spoil functions are plain function pointers, so their lambdas cannot capture
    // anything.
    struct Case {
        const char* name;
        void (*spoil)(fixtures::SparseBlockData&);
        const char* message;
    };
    const Case cases[] = {
        {"image out of range", [](fixtures::SparseBlockData& d) { d.measurements[3].image = 4; },
         "measurement 3: image 4"},
        {"not point-major",
         [](fixtures::SparseBlockData& d) { std::swap(d.measurements[0], d.measurements[d.measurements.size() - 1]); },
         "ascending point"},
        {"a NaN sample", [](fixtures::SparseBlockData& d) { d.measurements[2].sample = std::nan(""); },
         "measurement 2: the sample or line is not finite"},
        {"a control sigma of 0", [](fixtures::SparseBlockData& d) { d.points[0].sigma_h = 0; },
         "point 0: a control point's sigmas must be positive"},
        {"a negative weight",
         [](fixtures::SparseBlockData& d) {
             // The weights are given at full length with valid values first, so that the negative
             // one is the only thing to object to.
             d.weights.assign(d.measurements.size(), 1.0);
             d.weights[1] = -1;
         },
         "measurement 1: the weight"},
        {"an image without measurements",
         [](fixtures::SparseBlockData& d) { d.images.push_back(d.images.back()); },
         "the reduced system is singular"},
        {"no control, no prior, nothing fixed",
         [](fixtures::SparseBlockData& d) {
             for (vorrask::SparsePoint& p : d.points) p.kind = PointKind::Tie;
         },
         "nothing holds it in place"},
        {"a tie point seen once",
         [](fixtures::SparseBlockData& d) {
             // Measurements are popped until the one before the last belongs to another point. If
             // the last point has three, two are removed and one stays. The point is made a tie
             // point because the rule under test concerns that kind.
             const std::int32_t last = d.measurements.back().point;
             d.points[last].kind = PointKind::Tie;
             while (d.measurements[d.measurements.size() - 2].point == last) d.measurements.pop_back();
         },
         "a tie point needs two measurements"},
    };
    for (const Case& c : cases) {
        fixtures::SparseBlockData d = good;
        c.spoil(d);
        try {
            vorrask::adjust_sparse(d.view(), SparseAdjustOptions());
            // Records the failure without throwing, so the remaining cases still run. An exception
            // of another type is not caught here and fails the test.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const vorrask::Error& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << c.name << ": " << e.what();
        }
    }
    SparseAdjustOptions no_iterations;
    no_iterations.max_iterations = 0;
    EXPECT_THROW(vorrask::adjust_sparse(good.view(), no_iterations), vorrask::Error);
    SparseAdjustOptions no_cut;
    // The cut constant belongs to the robust stages, so they are switched on for this refusal.
    no_cut.robust = true;
    no_cut.cut_k = std::nan("");
    EXPECT_THROW(vorrask::adjust_sparse(good.view(), no_cut), vorrask::Error);
    SparseAdjustOptions no_budget;
    no_budget.factor_memory_budget_bytes = -1;
    EXPECT_THROW(vorrask::adjust_sparse(good.view(), no_budget), vorrask::Error);
}

}  // namespace
