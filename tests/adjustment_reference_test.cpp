// Both adjustments against a direct transcription of the flow on a tiny
// block: every row written into the full normal matrix over all image
// parameters and point coordinates, solved and inverted as one dense system.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "rfm/linalg.h"
#include "rfm/model.h"
#include "rfm/vorrask.h"
#include "vorrask/correction.hpp"
#include "vorrask/point_record.hpp"

namespace {

// Adjusts a copy of the block the slow, plain way, to give the numbers that the library's two
// adjustments are compared with. The reference starts from mean control-point shifts, then repeats
// 20 passes that add every image measurement and control coordinate as a weighted row, solve the
// whole system and update the parameters and ground coordinates. The last pass also supplies the
// matrix that is inverted for the point sigmas. The test runs the library on a second copy of the
// same block, for the shift and then the affine model, and compares the flags, corrections,
// coordinates and sigmas.
struct Result {
    std::vector<_rpc_2> rpc;
    std::vector<POINT_STRUCT> points;
    double sigma0 = 0.0;
};

Result reference(const fixtures::Block& block, bool affine) {
    Result out{block.rpc, block.points, 0.0};
    std::vector<_rpc_2>& rpc = out.rpc;
    std::vector<POINT_STRUCT>& pts = out.points;
    const int ni_images = static_cast<int>(rpc.size());
    const int np = static_cast<int>(pts.size());
    // The unknowns are laid out as m parameters per image followed by three coordinates per point.
    // With 3 images and 14 points the order is 18 + 42 = 60 for affine and 6 + 42 = 48 for shift.
    const int m = affine ? 6 : 2;
    const int ni = m * ni_images;
    const int order = ni + 3 * np;
    CLASS_RFM rfm;

    // The estimates live apart from the point records because a control point's recorded
    // coordinates stay fixed as observations while its estimate moves from pass to pass.
    std::vector<double> est(3 * np);
    for (int k = 0; k < np; ++k) {
        est[3 * k] = pts[k].lat;
        est[3 * k + 1] = pts[k].lon;
        est[3 * k + 2] = pts[k].h;
    }
    std::vector<double> par(ni, 0.0);
    for (int j = 0; j < ni_images; ++j) {
        // Clearing comes before the projection below, so that the starting shifts are measured
        // against the bare model and not against corrections the record arrived with.
        vorrask::ImageCorrection::clear(rpc[j]);
        double sds = 0, sdl = 0, sd = 0;
        int n = 0;
        std::vector<double> d(np, 0.0);
        for (int k = 0; k < np; ++k) {
            if (!vorrask::is_control(pts[k]) || !vorrask::is_measured(pts[k], j)) continue;
            double s, l;
            rfm.BackProjectionRMF(rpc[j], &s, &l, pts[k].lon, pts[k].lat, pts[k].h);
            const double ds = pts[k].sample[j] - s, dl = pts[k].line[j] - l;
            // The distance is kept per point because the mean over the image is known only after
            // this loop; points skipped above keep 0.
            d[k] = std::sqrt(dl * dl + ds * ds);
            sds += ds, sdl += dl, sd += d[k], ++n;
        }
        if (n > 0) {
            // The control and measured conditions are repeated because a skipped point has
            // distance 0 and would be flagged whenever the mean exceeds 30. With distances 0, 0, 0
            // and 80 the mean is 20, so the last point is flagged (60 > 30) and the others are not
            // (20). The flag is output only: a flagged point still counts in the starting shifts
            // and in the normal equations.
            for (int k = 0; k < np; ++k)
                if (vorrask::is_control(pts[k]) && vorrask::is_measured(pts[k], j) &&
                    std::fabs(d[k] - sd / n) > 30.0)
                    pts[k].gross_error = 1;
            // The mean residuals are the starting shifts. An image without measured control points
            // skips this branch, which also avoids dividing by zero, and starts from 0.
            par[m * j] = sdl / n;                     // line shift or CL0
            par[m * j + (affine ? 3 : 1)] = sds / n;  // sample shift or CS0
        }
    }

    // Declared outside the loop because the matrix of the last pass is inverted after it.
    std::vector<double> n_full, u;
    // The number of passes is fixed and there is no convergence test, so the comparison does not
    // depend on a stopping rule.
    for (int it = 0; it < 20; ++it) {
        n_full.assign(static_cast<std::size_t>(order) * order, 0.0);
        u.assign(order, 0.0);
        double sum = 0.0;
        long rows = 0;
        // Adds one observation row a with weight w and misclosure v: w·a·aᵀ to the matrix, w·a·v
        // to the right-hand side and w·v² to the sum for sigma0. Control rows are counted like
        // image rows, which matters for the redundancy below.
        auto add = [&](const std::vector<double>& a, double w, double v) {
            for (int r = 0; r < order; ++r)
                for (int c = 0; c < order; ++c) n_full[static_cast<std::size_t>(r) * order + c] += w * a[r] * a[c];
            for (int r = 0; r < order; ++r) u[r] += w * a[r] * v;
            sum += w * v * v;
            ++rows;
        };
        for (int k = 0; k < np; ++k)
            for (int j = 0; j < ni_images; ++j) {
                if (!vorrask::is_measured(pts[k], j)) continue;
                // The record's corrections stay cleared during the passes; the running values are
                // in par and are applied by hand below.
                const _rpc_2& r = rpc[j];
                const vorrask::detail::ModelAt at = vorrask::detail::model_at(r, est[3 * k], est[3 * k + 1], est[3 * k + 2]);
                // The model works in normalised image coordinates, so values and derivatives are
                // both brought to pixels with the image scales. Offsets drop out of the
                // derivatives.
                const double line_rpc = at.value.line * r.LINE_SCALE + r.LINE_OFF;
                const double samp_rpc = at.value.samp * r.SAMP_SCALE + r.SAMP_OFF;
                const double dl[3] = {at.dline.lat * r.LINE_SCALE, at.dline.lon * r.LINE_SCALE, at.dline.h * r.LINE_SCALE};
                const double ds[3] = {at.dsamp.lat * r.SAMP_SCALE, at.dsamp.lon * r.SAMP_SCALE, at.dsamp.h * r.SAMP_SCALE};
                const double* p = &par[m * j];
                std::vector<double> line(order, 0.0), samp(order, 0.0);
                double vl, vs;
                if (affine) {
                    // The parameter order within an image is line shift, line by sample, line by
                    // line, then sample shift, sample by sample, sample by line. The misclosures
                    // and the final write-back rely on the same order.
                    line[m * j] = 1, line[m * j + 1] = samp_rpc, line[m * j + 2] = line_rpc;
                    samp[m * j + 3] = 1, samp[m * j + 4] = samp_rpc, samp[m * j + 5] = line_rpc;
                    for (int c = 0; c < 3; ++c) {
                        // Chain rule through the affine correction: the corrected line depends on
                        // the ground through both model coordinates. With p[1] = 0.001 and p[2] =
                        // 0.002 the entry is 1.002 times the line derivative plus 0.001 times the
                        // sample derivative.
                        line[ni + 3 * k + c] = (1 + p[2]) * dl[c] + p[1] * ds[c];
                        samp[ni + 3 * k + c] = (1 + p[4]) * ds[c] + p[5] * dl[c];
                    }
                    // Measured minus predicted, so that the solution is added to the parameters
                    // and estimates further down.
                    vl = pts[k].line[j] - (p[0] + p[1] * samp_rpc + (1 + p[2]) * line_rpc);
                    vs = pts[k].sample[j] - (p[3] + (1 + p[4]) * samp_rpc + p[5] * line_rpc);
                } else {
                    line[m * j] = 1;
                    samp[m * j + 1] = 1;
                    for (int c = 0; c < 3; ++c) {
                        // A constant shift does not alter the ground derivatives, so they enter as
                        // they are.
                        line[ni + 3 * k + c] = dl[c];
                        samp[ni + 3 * k + c] = ds[c];
                    }
                    vl = pts[k].line[j] - (line_rpc + p[0]);
                    vs = pts[k].sample[j] - (samp_rpc + p[1]);
                }
                add(line, 1.0, vl);
                add(samp, 1.0, vs);
            }
        // Control points are not held fixed. Each coordinate gets a row of its own that pulls the
        // estimate towards the record; on the first pass this misclosure is 0 because the estimate
        // starts there.
        for (int k = 0; k < np; ++k) {
            if (!vorrask::is_control(pts[k])) continue;
            const double record[3] = {pts[k].lat, pts[k].lon, pts[k].h};
            const double sigma[3] = {pts[k].sigma_lat, pts[k].sigma_lon, pts[k].sigma_h};
            const double factor[3] = {10.0, 10.0, 100.0};
            for (int c = 0; c < 3; ++c) {
                std::vector<double> a(order, 0.0);
                a[ni + 3 * k + c] = 1.0;
                // The weight is (factor / sigma)², against 1 for an image measurement. A sigma of
                // 1e-6 in latitude gives (10 / 1e-6)² = 1e14, and a height sigma of 0.1 gives (100
                // / 0.1)² = 1e6.
                add(a, (factor[c] / sigma[c]) * (factor[c] / sigma[c]), record[c] - est[3 * k + c]);
            }
        }
        std::vector<double> x = u;
        vorrask::detail::solve(n_full.data(), x.data(), order);
        for (int i = 0; i < ni; ++i) par[i] += x[i];
        for (int i = 0; i < 3 * np; ++i) est[i] += x[ni + i];
        // The sum was formed before this pass's update, so sigma0 describes the state the pass
        // started from. The divisor is the redundancy: 99 rows with 60 unknowns would give 39.
        out.sigma0 = std::sqrt(sum / (rows - order));
    }

    // Only tie points take the estimated coordinates, and only with two or more images; the other
    // points keep their recorded ones.
    if (ni_images >= 2)
        for (int k = 0; k < np; ++k)
            if (vorrask::is_tie(pts[k])) pts[k].lat = est[3 * k], pts[k].lon = est[3 * k + 1], pts[k].h = est[3 * k + 2];
    vorrask::detail::invert_in_place(n_full.data(), order);
    // The posterior sigmas overwrite the prior ones for all points, control included. This has to
    // wait until the passes are over, since they read the prior sigmas as weights.
    for (int k = 0; k < np; ++k) {
        const int q = ni + 3 * k;
        // Diagonal element for coordinate c of point k. For affine with 3 images, point 2 starts
        // at row 18 + 6 = 24.
        auto diag = [&](int c) { return n_full[static_cast<std::size_t>(q + c) * order + q + c]; };
        pts[k].sigma_lat = out.sigma0 * std::sqrt(diag(0));
        pts[k].sigma_lon = out.sigma0 * std::sqrt(diag(1));
        pts[k].sigma_h = out.sigma0 * std::sqrt(diag(2));
    }
    for (int j = 0; j < ni_images; ++j) {
        const double* p = &par[m * j];
        if (affine) {
            vorrask::ImageCorrection::from_array(p).write_to(rpc[j]);
        } else {
            // The four linear terms stay as the clearing at the start left them.
            rpc[j].CL0 = p[0], rpc[j].CS0 = p[1];
        }
    }
    return out;
}

// The tolerance scales with the expected value; the tiny addend keeps it above zero when that
// value is 0.
void expect_relative(double actual, double expected, double tolerance, const char* what, int index) {
    EXPECT_NEAR(actual, expected, tolerance * (std::fabs(expected) + 1e-300)) << what << " " << index;
}

}  // namespace

TEST(BlockAdjustmentReference, BothAdjustmentsEqualTheDenseTranscriptionToRounding) {
    fixtures::BlockOptions o;
    o.images = 3;
    o.points = 14;
    o.max_images_per_point = 3;
    o.control_every = 3;
    o.correction = fixtures::TrueCorrection::affine;
    o.noise_px = 0.7;
    o.seed = 5;
    fixtures::Block block = fixtures::make_block(o);
    // A point that is not control, so that its measurements count without coordinate rows.
    block.points[4].kind = vorrask::kCheckPoint;
    // One gross error, so that the flags are compared too.
    block.points[3].sample[0] += 80.0;
    // Only control points are tested for gross errors, so the spoiled point has to be one. It then
    // also needs prior sigmas, which the weights divide by.
    block.points[3].kind = vorrask::kControlPoint;
    block.points[3].sigma_lat = block.points[3].sigma_lon = 1e-6;
    block.points[3].sigma_h = 0.1;
    // Makes sure the measurement existed before the 80 pixels were added; otherwise the marker
    // itself would have been shifted and would pass for a real coordinate.
    ASSERT_TRUE(block.points[3].sample[0] != POINT_MISSING + 80.0);

    for (bool affine : {false, true}) {
        SCOPED_TRACE(affine ? "affine" : "shift");
        const Result expected = reference(block, affine);
        fixtures::Block b = block;
        double sigma0 = 0.0;
        CLASS_RFM rfm;
        ASSERT_EQ(affine ? rfm.BlockAdjustmentRMF_Affine(3, b.rpc.data(), o.points, b.points.data(), &sigma0)
                         : rfm.BlockAdjustmentRMF_Shift(3, b.rpc.data(), o.points, b.points.data(), &sigma0),
                  1);
        // Stops here when the reference itself broke down, instead of failing in each comparison
        // that follows.
        ASSERT_TRUE(std::isfinite(expected.sigma0));
        expect_relative(sigma0, expected.sigma0, 1e-9, "sigma0", 0);
        for (int j = 0; j < 3; ++j) {
            const _rpc_2 &r = b.rpc[j], &e = expected.rpc[j];
            // The linear terms multiply pixel coordinates, so they need the tighter bound: 1e-12
            // times a coordinate of 10000 is 1e-8, the tolerance of the shifts.
            EXPECT_NEAR(r.CL0, e.CL0, 1e-8) << j;
            EXPECT_NEAR(r.CS0, e.CS0, 1e-8) << j;
            EXPECT_NEAR(r.CLS, e.CLS, 1e-12) << j;
            EXPECT_NEAR(r.CLL, e.CLL, 1e-12) << j;
            EXPECT_NEAR(r.CSS, e.CSS, 1e-12) << j;
            EXPECT_NEAR(r.CSL, e.CSL, 1e-12) << j;
        }
        for (int k = 0; k < o.points; ++k) {
            const POINT_STRUCT &p = b.points[k], &e = expected.points[k];
            EXPECT_EQ(p.gross_error, e.gross_error) << k;
            // In degrees; 1e-11 is about a micrometre on the ground.
            EXPECT_NEAR(p.lat, e.lat, 1e-11) << k;
            EXPECT_NEAR(p.lon, e.lon, 1e-11) << k;
            EXPECT_NEAR(p.h, e.h, 1e-6) << k;
            expect_relative(p.sigma_lat, e.sigma_lat, 1e-7, "sigma_lat", k);
            expect_relative(p.sigma_lon, e.sigma_lon, 1e-7, "sigma_lon", k);
            expect_relative(p.sigma_h, e.sigma_h, 1e-7, "sigma_h", k);
        }
    }
}
