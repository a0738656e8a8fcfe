// The intersections stop as soon as a pass returns the estimate to bits met
// before (a pass that changes nothing, or estimates that alternate). These
// tests run plain references that always make all 20 passes and demand the
// very same bits from the library on many points, converging or not, well
// posed or degenerate.
// The references must round exactly as the library does, which is built
// without contraction of multiply-add pairs.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "intersection/single_ray.h"
#include "rfm/linalg.h"
#include "rfm/model.h"
#include "rfm/vorrask.h"
#include "simulator/random.h"

namespace {

// Pass numbers run from -1 (the start) to 19, so 20 can also stand for "never repeated" in
// Convergence.
constexpr int kPasses = 20;
// Preset in the outputs before a call, so that an output left unwritten by one side and written by
// the other shows as a difference.
constexpr double kUntouched = -12345.25;

// Unlike ==, this accepts two NaNs with equal bits, which degenerate records produce, and tells
// 0.0 from -0.0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Where a plain run first returned to the bits of an earlier estimate
// (repeat_pass kPasses: never) and with which period.
struct Convergence {
    // Entry 0 is the start, noted as pass -1, so entry j holds the result of pass j - 1.
    std::vector<std::vector<double>> estimates;
    int repeat_pass = kPasses;
    int period = 0;
    void note(int pass, std::vector<double> x) {
        // Only the first repeat is recorded. Until then all stored estimates differ in their bits,
        // so at most one can match and the loop needs no break.
        if (repeat_pass == kPasses)
            for (size_t j = 0; j < estimates.size(); ++j)
                if (std::memcmp(estimates[j].data(), x.data(), x.size() * sizeof(double)) == 0) {
                    repeat_pass = pass;
                    // x is not stored yet, so size() is the index it will get. With 5 entries
                    // stored, a match at j = 4 gives period 1 (the pass changed nothing) and one
                    // at j = 3 gives period 2 (two estimates alternate).
                    period = static_cast<int>(estimates.size() - j);
                }
        estimates.push_back(std::move(x));
    }
};

// ---- single ray, all 20 passes from the library's start ---------------------

void reference_single_ray(const _rpc_2& r, double sample, double line, double h, double* lon,
                          double* lat, Convergence* conv) {
    // The observation and the start come from the library's own helpers, so the passes below begin
    // from the same bits.
    const vorrask::detail::Observation obs = vorrask::detail::normalised_observation(r, sample, line);
    const vorrask::detail::LatLon start = vorrask::detail::single_ray_start(r, obs, h);
    double la = start.lat, lo = start.lon;
    conv->note(-1, {la, lo});
    for (int pass = 0; pass < kPasses; ++pass) {
        const vorrask::detail::ModelAt m = vorrask::detail::model_at(r, la, lo, h);
        // Fresh sums for every pass: both equations add into the row-major 2x2 matrix and the
        // right-hand side, and solve leaves the corrections to latitude and longitude in bb.
        double nn[4] = {}, bb[2] = {};
        vorrask::detail::add_equation(nn, bb, m.dsamp.lat, m.dsamp.lon, obs.samp_n - m.value.samp);
        vorrask::detail::add_equation(nn, bb, m.dline.lat, m.dline.lon, obs.line_n - m.value.line);
        vorrask::detail::solve(nn, bb, 2);
        la = la + bb[0];
        lo = lo + bb[1];
        conv->note(pass, {la, lo});
    }
    *lon = lo;
    *lat = la;
}

// ---- space intersection, all 20 passes -------------------------------------

int reference_space(int count, const _rpc_2* rpc, double* sample, double* line, double* lon,
                    double* lat, double* h, double* sigma_h, Convergence* conv) {
    // The measurements are overwritten with their normalised values, also when the result is 0
    // later. The caller compares these arrays with the library's, so this side effect belongs to
    // the reference.
    for (int i = 0; i < count; ++i) {
        const vorrask::detail::Observation o = vorrask::detail::normalised_observation(rpc[i], sample[i], line[i]);
        sample[i] = o.samp_n;
        line[i] = o.line_n;
    }
    double x[3] = {rpc[0].LAT_OFF, rpc[0].LONG_OFF, rpc[0].HEIGHT_OFF};
    // Both outlive the loop because the height precision is judged from the last pass: kept is its
    // normal matrix, vv its sum of squared residuals.
    double kept[9] = {}, vv = 0;
    conv->note(-1, {x[0], x[1], x[2]});
    for (int pass = 0; pass < kPasses; ++pass) {
        double n[9] = {}, b[3] = {};
        vv = 0;
        // Equations are added image by image, sample before line. Floating-point sums depend on
        // their order, so another order could change the last bits.
        for (int i = 0; i < count; ++i) {
            const vorrask::detail::ModelAt m = vorrask::detail::model_at(rpc[i], x[0], x[1], x[2]);
            const vorrask::detail::GroundPartials rows[2] = {m.dsamp, m.dline};
            const double v[2] = {sample[i] - m.value.samp, line[i] - m.value.line};
            for (int e = 0; e < 2; ++e) {
                const double a[3] = {rows[e].lat, rows[e].lon, rows[e].h};
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) n[r * 3 + c] += a[r] * a[c];
                    b[r] += a[r] * v[e];
                }
                // These residuals belong to the estimate before this pass's correction is added.
                vv += v[e] * v[e];
            }
        }
        std::memcpy(kept, n, sizeof(n));
        vorrask::detail::solve(n, b, 3);
        for (int k = 0; k < 3; ++k) x[k] = x[k] + b[k];
        conv->note(pass, {x[0], x[1], x[2]});
    }
    vorrask::detail::invert_in_place(kept, 3);
    // Unknowns are ordered latitude, longitude, height, so element 8 of the inverse is the
    // height's diagonal term.
    const double q_hh = kept[8];
    // NaN fails every comparison and needs its own test. Returning here leaves all four outputs
    // untouched.
    if (q_hh < 0 || std::isnan(q_hh) || vv < 0 || std::isnan(vv)) return 0;
    // Each image gives two equations for three unknowns: two images leave a redundancy of 1, five
    // leave 7.
    const double sigma = std::sqrt(vv / (2 * count - 3)) * std::sqrt(q_hh);
    if (sigma_h) *sigma_h = sigma;
    *lat = x[0];
    *lon = x[1];
    *h = x[2];
    // The outputs are already written when an imprecise height gives 0. A NaN sigma, as from an
    // infinite q_hh with vv = 0, fails the comparison and gives 0 too.
    return std::fabs(sigma) <= 1000.0 ? 1 : 0;
}

// Measurement noise, uniform in [-amplitude, amplitude).
struct Noise {
    // The fixed seed gives each test the same sequence on every run, whichever other tests ran
    // before it.
    vorrask_sim::Random random{1};
    double next(double amplitude) { return random.uniform(-amplitude, amplitude); }
};

std::vector<_rpc_2> record_set(int count, bool corrected) {
    return corrected ? fixtures::corrected_multi_view(count) : fixtures::multi_view(count);
}

}  // namespace

// Projects a grid of ground points through every record, shifts the image point by three offsets
// and compares the library's result with the reference at the same height.
TEST(IntersectionEarlyStop, SingleRayEqualsTwentyPassesBitForBit) {
    std::vector<_rpc_2> records = record_set(fixtures::kMaxViews, false);
    for (const _rpc_2& r : record_set(fixtures::kMaxViews, true)) records.push_back(r);
    _rpc_2 zero;
    std::memset(&zero, 0, sizeof(zero));
    records.push_back(zero);
    // A zero latitude scale spoils an otherwise realistic record, so non-finite results are
    // compared as well.
    _rpc_2 flat = fixtures::realistic_rpc();
    flat.LAT_SCALE = 0.0;
    records.push_back(flat);

    CLASS_RFM rfm;
    Noise noise;
    int cases = 0, stopped_early = 0, cycles = 0;
    for (const _rpc_2& r : records) {
        for (const fixtures::GroundPoint& p : fixtures::ground_grid(10)) {
            double sample, line;
            rfm.BackProjectionRMF(r, &sample, &line, p.lon, p.lat, p.h);
            // Exact, noisy, and far outside the image (slow or no convergence).
            const double offsets[][2] = {{0.0, 0.0},
                                         {noise.next(3.0), noise.next(3.0)},
                                         {noise.next(60000.0), noise.next(60000.0)}};
            for (const auto& d : offsets) {
                Convergence conv;
                double lon_ref, lat_ref, lon = kUntouched, lat = kUntouched;
                reference_single_ray(r, sample + d[0], line + d[1], p.h, &lon_ref, &lat_ref, &conv);
                rfm.SingleRayIntersectionRMF(r, sample + d[0], line + d[1], &lon, &lat, p.h);
                ++cases;
                // A repeat in pass 19, the last one, would leave nothing to skip, so only repeats
                // up to pass 18 count.
                if (conv.repeat_pass < kPasses - 1) ++stopped_early;
                // With a cycle the stopping estimate need not be the final one. If pass 6 repeats
                // pass 4, pass 19 equals pass 5, so the result must be picked by its place in the
                // cycle.
                if (conv.period > 1) ++cycles;
                ASSERT_TRUE(same_bits(lon, lon_ref) && same_bits(lat, lat_ref))
                    << "lon " << lon << " vs " << lon_ref << ", lat " << lat << " vs " << lat_ref;
            }
        }
    }
    // Most cases settle within a few passes, so the early stop was exercised.
    EXPECT_GT(stopped_early, cases / 2);
    std::printf("single ray: %d cases, %d repeat early, %d of them with period > 1\n", cases,
                stopped_early, cycles);
}

// Compares result code, outputs and the overwritten measurement arrays for image sets ranging from
// exact stereo to singular geometry.
TEST(IntersectionEarlyStop, SpaceIntersectionEqualsTwentyPassesBitForBit) {
    struct Set {
        std::vector<_rpc_2> rpc;
        double noise;  // pixels
    };
    std::vector<Set> sets;
    for (const int count : {2, 3, 5})
        for (const bool corrected : {false, true})
            for (const double noise : {0.0, 0.5, 50.0})
                sets.push_back({record_set(count, corrected), noise});
    // The two views differ only slightly in how the line depends on height, so their rays are
    // nearly parallel and fix the height poorly.
    fixtures::View almost_nadir;
    almost_nadir.line_per_height += 1e-5;
    sets.push_back({{fixtures::realistic_rpc(), fixtures::realistic_rpc(almost_nadir)}, 0.3});
    const _rpc_2 forward = fixtures::forward_view();
    sets.push_back({{forward, forward}, 0.0});  // coincident rays
    _rpc_2 zero;
    std::memset(&zero, 0, sizeof(zero));
    sets.push_back({{zero, zero, zero}, 0.0});

    CLASS_RFM rfm;
    Noise noise;
    int cases = 0, stopped_early = 0, cycles = 0, failures = 0;
    for (const Set& s : sets) {
        const int count = static_cast<int>(s.rpc.size());
        for (const fixtures::GroundPoint& p : fixtures::ground_grid(8)) {
            std::vector<double> sample(count), line(count);
            for (int i = 0; i < count; ++i) {
                rfm.BackProjectionRMF(s.rpc[i], &sample[i], &line[i], p.lon, p.lat, p.h);
                sample[i] += noise.next(s.noise);
                line[i] += noise.next(s.noise);
            }
            // Both rounds start from the same noisy measurements. Each call gets its own copies
            // because the arrays are overwritten.
            for (const bool with_sigma : {true, false}) {
                std::vector<double> sample_ref = sample, line_ref = line;
                // Slots are longitude, latitude, height and sigma. With a null sigma pointer slot
                // 3 must keep its preset value on both sides.
                std::vector<double> out(4, kUntouched), ref(4, kUntouched);
                Convergence conv;
                const int result_ref = reference_space(count, s.rpc.data(), sample_ref.data(),
                                                       line_ref.data(), &ref[0], &ref[1], &ref[2],
                                                       with_sigma ? &ref[3] : nullptr, &conv);
                std::vector<double> sample_lib = sample, line_lib = line;
                // The library takes a non-const pointer, so it works on a copy that is checked
                // afterwards for unchanged bytes.
                std::vector<_rpc_2> rpc = s.rpc;
                const int result = rfm.SpaceIntersectionRMF(
                    count, rpc.data(), sample_lib.data(), line_lib.data(), &out[0], &out[1],
                    &out[2], with_sigma ? &out[3] : nullptr);
                ++cases;
                if (conv.repeat_pass < kPasses - 1) ++stopped_early;
                if (conv.period > 1) ++cycles;
                if (result_ref == 0) ++failures;
                ASSERT_EQ(result, result_ref);
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(same_bits(out[k], ref[k]))
                        << k << ": " << out[k] << " vs " << ref[k];
                // Checked for failures too, since the normalised observations stay in the arrays
                // whatever the result.
                for (int i = 0; i < count; ++i) {
                    ASSERT_TRUE(same_bits(sample_lib[i], sample_ref[i]));
                    ASSERT_TRUE(same_bits(line_lib[i], line_ref[i]));
                }
                ASSERT_EQ(std::memcmp(rpc.data(), s.rpc.data(), count * sizeof(_rpc_2)), 0);
            }
        }
    }
    EXPECT_GT(stopped_early, cases / 2);
    EXPECT_GT(cycles, 0);    // estimates alternating in their last bits
    EXPECT_GT(failures, 0);  // the failure paths were compared too
    std::printf("space: %d cases, %d repeat early, %d of them with period > 1\n", cases,
                stopped_early, cycles);  // the failure paths were compared too
}

// The intersections solve with the inline fixed-order solver; it must give
// the bits of the general one, also for badly scaled and singular systems.
TEST(IntersectionEarlyStop, FixedOrderSolverGivesTheGeneralSolversBits) {
    Noise noise;
    for (int trial = 0; trial < 2000; ++trial) {
        // The scale runs from 1e-8 to 1e8 and applies to the matrices only, so the solutions vary
        // widely in size.
        const double scale = std::pow(10.0, noise.next(8.0));
        double a2[4], a3[9], b2[2], b3[3];
        for (double& e : a2) e = scale * noise.next(1.0);
        for (double& e : a3) e = scale * noise.next(1.0);
        for (double& e : b2) e = noise.next(1.0);
        for (double& e : b3) e = noise.next(1.0);
        // Happens in 20 of the 2000 trials. Dividing by the first element without exchanging rows
        // would then be a division by zero.
        if (trial % 100 == 0) a2[0] = a3[0] = 0.0;  // zero leading pivot
        // The solvers replace the right-hand side with the solution, so each gets its own copy of
        // b.
        double x2[2] = {b2[0], b2[1]}, y2[2] = {b2[0], b2[1]};
        double x3[3] = {b3[0], b3[1], b3[2]}, y3[3] = {b3[0], b3[1], b3[2]};
        vorrask::detail::solve(a2, x2, 2);
        vorrask::detail::solve_fixed<2>(a2, y2);
        vorrask::detail::solve(a3, x3, 3);
        vorrask::detail::solve_fixed<3>(a3, y3);
        // Comparing bytes also covers signed zeros and NaNs, which == would treat differently.
        ASSERT_EQ(std::memcmp(x2, y2, sizeof(x2)), 0) << trial;
        ASSERT_EQ(std::memcmp(x3, y3, sizeof(x3)), 0) << trial;
    }
}
