// The batch projection and localisation against the scalar calls they speed
// up, point for point and bit for bit, on millions of random points with the
// edge values mixed in (NaN, infinities, huge and subnormal numbers, zero
// denominators, zero scales), and for different thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "rfm/vorrask.h"
#include "vorrask/batch.hpp"
#include "vorrask/threads.hpp"
#include "simulator/random.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Restores the default thread count when a test ends.
struct ThreadCountGuard {
    // Zero clears the count set by the test, so later tests fall back to the environment or the
    // machine. Doing it in a destructor makes it happen also when a fatal assertion returns early.
    ~ThreadCountGuard() { vorrask::set_thread_count(0); }
};

// Bits tell 0.0 from -0.0 and let a NaN match a NaN of the same sign and payload, neither of which
// == does. memcpy reads the representation without breaking the aliasing rules.
std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

struct NamedRecord {
    const char* name;
    _rpc_2 rpc;
};

// Realistic records with and without corrections, and degenerate ones.
std::vector<NamedRecord> records() {
    std::vector<NamedRecord> out;
    out.push_back({"forward", fixtures::forward_view()});
    out.push_back({"backward corrected", fixtures::with_correction(fixtures::backward_view(), 1)});
    _rpc_2 zero_den = fixtures::with_correction(fixtures::forward_view(), 0);
    // Denominators that vanish where the normalised longitude or latitude
    // does: on the footprint's centre lines.
    for (int k = 0; k < 20; ++k) zero_den.SAMP_DEN_COEFF[k] = zero_den.LINE_DEN_COEFF[k] = 0.0;
    // One nonzero coefficient per denominator keeps the zero on a single centre line. Draw returns
    // the bare offset in about one draw in fifty, so points do land exactly there and not merely
    // near it.
    zero_den.SAMP_DEN_COEFF[1] = 1.0;
    zero_den.LINE_DEN_COEFF[2] = -1.0;
    out.push_back({"zero denominators", zero_den});
    _rpc_2 zero_scale = fixtures::forward_view();
    // With this scale at zero, random_ground gives every height as the offset itself, apart from
    // the edge values.
    zero_scale.HEIGHT_SCALE = 0.0;
    zero_scale.CSS = -1.0;  // a singular correction
    out.push_back({"zero scale", zero_scale});
    return out;
}

// A coordinate around offset +- scale, or now and then an edge value.
class Draw {
public:
    explicit Draw(unsigned seed) : rng_(seed) {}

    double operator()(double offset, double scale) {
        // Both signs of NaN, infinity and zero are here because the sign bit is compared too.
        // 1e154 squared is 1e308, still finite, while its cube overflows; 1e-154 squared is
        // already subnormal.
        static const double edges[] = {kNaN,    -kNaN,   kInf,     -kInf,   0.0,      -0.0,
                                       1e300,   -1e300,  1e-310,   -5e-324, 1.7e308,  1e154,
                                       1e-154,  -1e154,  1.0,      -1.0};
        // One number picks the branch, a second one the value. With offset 100 and scale 10 the
        // ordinary branch spreads over 85 to 115, half a scale beyond the model's own range on
        // either side.
        const double u = rng_.uniform();
        if (u < 0.03) return edges[rng_.next() % (sizeof(edges) / sizeof(edges[0]))];
        if (u < 0.05) return offset;  // normalised exactly 0
        return offset + scale * (3.0 * rng_.uniform() - 1.5);
    }

private:
    vorrask_sim::Random rng_;
};

void expect_same_bits(const std::vector<double>& actual, const std::vector<double>& expected,
                      const char* what) {
    // A fatal assertion returns from this helper alone, not from the calling test, but it keeps
    // the loop from indexing past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t mismatches = 0, first = 0;
    // Every mismatch is counted and just the first index kept, so a broken batch gives one report
    // per array instead of one per point. The && lets the counter move on a mismatch only.
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (bits_of(actual[i]) != bits_of(expected[i]) && mismatches++ == 0) first = i;
    // The streamed values are evaluated only when the check fails, so empty vectors are not
    // indexed here.
    EXPECT_EQ(mismatches, 0u) << what << ": first at " << first << ": " << actual[first]
                              << " instead of " << expected[first];
}

struct Ground {
    std::vector<double> lon, lat, h;
};

Ground random_ground(const _rpc_2& r, std::size_t n, unsigned seed) {
    Draw draw(seed);
    Ground g;
    for (std::size_t i = 0; i < n; ++i) {
        // Separate statements fix the order of draws from the one generator: longitude, latitude,
        // then height for each point.
        g.lon.push_back(draw(r.LONG_OFF, r.LONG_SCALE));
        g.lat.push_back(draw(r.LAT_OFF, r.LAT_SCALE));
        g.h.push_back(draw(r.HEIGHT_OFF, r.HEIGHT_SCALE));
    }
    return g;
}

}  // namespace

TEST(BatchProjection, EqualsBackProjectionBitForBitOnMillionsOfPoints) {
    CLASS_RFM rfm;
    unsigned seed = 1;
    for (const NamedRecord& c : records()) {
        SCOPED_TRACE(c.name);
        // 600001 is 8 * 75000 + 1, so vectors of two, four or eight doubles each leave one point
        // for the tail. Four records make some 2.4 million points.
        const std::size_t n = 600001;  // not a multiple of the vector width
        const Ground g = random_ground(c.rpc, n, seed++);
        std::vector<double> s(n), l(n), es(n), el(n);
        // The batch call takes its inputs first and its outputs last, the scalar call below takes
        // the outputs first; mixing them up would still compile.
        vorrask::project(c.rpc, n, g.lon.data(), g.lat.data(), g.h.data(), s.data(), l.data());
        for (std::size_t i = 0; i < n; ++i)
            rfm.BackProjectionRMF(c.rpc, &es[i], &el[i], g.lon[i], g.lat[i], g.h[i]);
        expect_same_bits(s, es, "sample");
        expect_same_bits(l, el, "line");
    }
}

TEST(BatchLocalisation, EqualsSingleRayIntersectionBitForBit) {
    CLASS_RFM rfm;
    unsigned seed = 100;
    for (const NamedRecord& c : records()) {
        SCOPED_TRACE(c.name);
        // Image points of ground points, with a little noise, and edge values.
        const std::size_t n = 100003;
        // Two seeds are used per record, 100 and 101 for the first, so the ground points and the
        // image noise come from different sequences.
        const Ground g = random_ground(c.rpc, n, seed++);
        Draw draw(seed++);
        std::vector<double> s(n), l(n);
        for (std::size_t i = 0; i < n; ++i) {
            rfm.BackProjectionRMF(c.rpc, &s[i], &l[i], g.lon[i], g.lat[i], g.h[i]);
            // Steps of 7 and 11 give points with a replaced sample, a replaced line, both (0, 77,
            // 154 and so on) or neither.
            if (i % 7 == 0) s[i] = draw(c.rpc.SAMP_OFF, c.rpc.SAMP_SCALE);
            if (i % 11 == 0) l[i] = draw(c.rpc.LINE_OFF, c.rpc.LINE_SCALE);
        }
        std::vector<double> lon(n), lat(n), elon(n), elat(n);
        // Both sides start from the same image points and heights. Agreement between the two is
        // checked, not the return to the ground point the image point came from.
        vorrask::locate(c.rpc, n, s.data(), l.data(), g.h.data(), lon.data(), lat.data());
        for (std::size_t i = 0; i < n; ++i)
            rfm.SingleRayIntersectionRMF(c.rpc, s[i], l[i], &elon[i], &elat[i], g.h[i]);
        expect_same_bits(lon, elon, "longitude");
        expect_same_bits(lat, elat, "latitude");
    }
}

// Every length up to a few vector widths and blocks (the tails), and
// outputs written over inputs.
TEST(BatchPaths, ShortBatchesTailsAndOutputsOverInputs) {
    const _rpc_2 rpc = fixtures::with_correction(fixtures::forward_view(), 2);
    CLASS_RFM rfm;
    // At least as many points as the longest length below, 4097, because the copies and the shared
    // heights are read up to n.
    const Ground g = random_ground(rpc, 4100, 7);
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 511u, 512u, 513u, 4095u, 4097u}) {
        SCOPED_TRACE(n);
        std::vector<double> lon(g.lon.begin(), g.lon.begin() + n);
        std::vector<double> lat(g.lat.begin(), g.lat.begin() + n);
        std::vector<double> es(n), el(n), elon(n), elat(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The expected values must be computed before the batch calls, which overwrite lon and
            // lat.
            rfm.BackProjectionRMF(rpc, &es[i], &el[i], lon[i], lat[i], g.h[i]);
            rfm.SingleRayIntersectionRMF(rpc, es[i], el[i], &elon[i], &elat[i], g.h[i]);
        }
        // In place: sample over longitude, line over latitude, and back.
        vorrask::project(rpc, n, lon.data(), lat.data(), g.h.data(), lon.data(), lat.data());
        expect_same_bits(lon, es, "sample");
        expect_same_bits(lat, el, "line");
        // By now lon holds samples and lat holds lines. The heights were not written over, so they
        // still serve the way back.
        vorrask::locate(rpc, n, lon.data(), lat.data(), g.h.data(), lon.data(), lat.data());
        expect_same_bits(lon, elon, "longitude");
        expect_same_bits(lat, elat, "latitude");
    }
    // A count of zero must accept null pointers; an exception here would fail the test.
    vorrask::project(rpc, 0, nullptr, nullptr, nullptr, nullptr, nullptr);  // nothing to do
    double x = 0.0;
    EXPECT_THROW(vorrask::project(rpc, 1, &x, nullptr, &x, &x, &x), vorrask::Error);
    EXPECT_THROW(vorrask::locate(rpc, 1, &x, &x, &x, nullptr, &x), vorrask::Error);
}

TEST(BatchPaths, ResultsDoNotDependOnTheThreadCount) {
    ThreadCountGuard guard;
    const _rpc_2 rpc = fixtures::with_correction(fixtures::forward_view(), 1);
    const std::size_t n = 300007;
    const Ground g = random_ground(rpc, n, 11);
    std::vector<double> s[2], l[2], lon[2], lat[2];
    const int counts[2] = {1, 4};
    for (int t = 0; t < 2; ++t) {
        vorrask::set_thread_count(counts[t]);
        s[t].resize(n), l[t].resize(n), lon[t].resize(n), lat[t].resize(n);
        vorrask::project(rpc, n, g.lon.data(), g.lat.data(), g.h.data(), s[t].data(), l[t].data());
        // Each run locates from its own projection, so a difference in s or l would carry on into
        // lon and lat.
        vorrask::locate(rpc, n, s[t].data(), l[t].data(), g.h.data(), lon[t].data(), lat[t].data());
    }
    // Comparing bytes makes NaNs and the signs of zeros count, as bits_of does.
    EXPECT_EQ(std::memcmp(s[0].data(), s[1].data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(l[0].data(), l[1].data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(lon[0].data(), lon[1].data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(lat[0].data(), lat[1].data(), n * sizeof(double)), 0);
}

TEST(ThreadCount, SetByCallThenEnvironmentThenTheMachine) {
    ThreadCountGuard guard;
    const char* saved = std::getenv("VORRASK_THREADS");
    // A copy is needed, since setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string restore = saved ? saved : "";
    // A positive count from the call wins: "3" with 5 gives 5, and "3" with 0 gives 3. Zero or a
    // negative count leaves the choice to the variable, which counts only if the whole text is a
    // positive number, so "4x" falls through to the processors.
    struct Case {
        const char* env;  // nullptr: unset
        int set;
        int expected;     // 0: the machine's processors
    } cases[] = {
        {nullptr, 0, 0}, {"3", 0, 3},   {"3", 5, 5},     {"0", 0, 0},   {"-2", 0, 0},
        {"abc", 0, 0},   {"4x", 0, 0},  {"", 0, 0},      {nullptr, 2, 2}, {nullptr, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("VORRASK_THREADS", c.env, 1);
        else
            unsetenv("VORRASK_THREADS");
        vorrask::set_thread_count(c.set);
        EXPECT_EQ(vorrask::thread_count(), c.expected ? c.expected : omp_get_num_procs());
    }
    // The old pointer is only tested for null here; the text comes from the copy.
    if (saved)
        setenv("VORRASK_THREADS", restore.c_str(), 1);
    else
        unsetenv("VORRASK_THREADS");
}
