// Conversion objects beside PROJ in the same run: WGS84 to a national grid
// (PROJ: cart, helmert, inverse cart, tmerc) and to UTM, and back, over
// points spread across the zone. Each round times every contender on the
// same arrays; the best of the rounds is printed per point, with the ratio
// PROJ / object (above 1: the object is faster). The legacy per-call entry
// points (set-up on every call) are timed beside them.
//
//   coords_vs_proj [POINTS] [ROUNDS]
//
// The race is on one thread; the objects' thread scaling (1, 2, 4, 8) and
// the count VORRASK_THREADS gives follow.
#include <proj.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "vorrask.h"
#include "vorrask/coords.hpp"
#include "vorrask/threads.hpp"

namespace {

constexpr double kDegToRad = 0.017453292519943295;

struct Arrays {
    std::vector<double> x, y, z;
    explicit Arrays(std::size_t n = 0) : x(n), y(n), z(n) {}
};

// Points over lon0 +- 3 degrees, latitudes 18..54, heights -100..4900 m.
Arrays zone_points(std::size_t n, double lon0) {
    Arrays a(n);
    unsigned s = 12345;
    auto next = [&] { return (s = s * 1103515245u + 12345u) / 4294967296.0; };
    for (std::size_t i = 0; i < n; ++i) {
        a.x[i] = lon0 - 3.0 + 6.0 * next();
        a.y[i] = 18.0 + 36.0 * next();
        a.z[i] = -100.0 + 5000.0 * next();
    }
    return a;
}

double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Contender {
    std::string name;
    std::function<void()> run;
    double best = 1e300;
};

void race(const char* title, std::vector<Contender>& c, std::size_t n, int rounds) {
    for (int r = 0; r < rounds; ++r)
        for (Contender& k : c) k.best = std::min(k.best, seconds(k.run));
    std::printf("%s\n", title);
    for (const Contender& k : c)
        std::printf("  %-34s %8.1f ns/point\n", k.name.c_str(), 1e9 * k.best / n);
}

PJ* make(PJ_CONTEXT* ctx, const char* definition) {
    PJ* p = proj_create(ctx, definition);
    if (!p) {
        std::fprintf(stderr, "PROJ refused %s\n", definition);
        std::exit(1);
    }
    return p;
}

// PROJ on arrays in place (radians in for geographic input).
void proj_run(PJ* p, PJ_DIRECTION dir, Arrays& a) {
    proj_trans_generic(p, dir, a.x.data(), sizeof(double), a.x.size(), a.y.data(),
                       sizeof(double), a.y.size(), a.z.data(), sizeof(double), a.z.size(),
                       nullptr, 0, 0);
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    PJ_CONTEXT* ctx = proj_context_create();
    const int environment_threads = vorrask::thread_count();
    vorrask::set_thread_count(1);

    // National grid: datum 2050 (Krassovsky), 6 degree zone 20 (117 E).
    const char* national_pipeline =
        "+proj=pipeline +step +proj=cart +ellps=WGS84 "
        "+step +proj=helmert +x=43 +y=163 +z=-45 "
        "+step +inv +proj=cart +a=6378245 +b=6356863.019 "
        "+step +proj=tmerc +lon_0=117 +k=1 +x_0=20500000 +y_0=0 +a=6378245 +b=6356863.019";
    PJ* national_proj = make(ctx, national_pipeline);
    PJ* utm_proj = make(ctx, "+proj=utm +zone=50 +ellps=WGS84");

    struct Case {
        const char* title;
        vorrask::CoordSystem map;
        PJ* proj;
        double lon0;
        int legacy_type, legacy_zone;
    } cases[] = {
        {"WGS84 <-> national grid cn2050-6:20", vorrask::CoordSystem::national(2050, 6, 20),
         national_proj, 117.0, 2, 20},
        {"WGS84 <-> UTM zone 50 north", vorrask::CoordSystem::utm(50), utm_proj, 117.0, 0, 50},
    };

    std::printf("%zu points, best of %d rounds, one thread\n\n", n, rounds);
    for (const Case& c : cases) {
        const Arrays geo = zone_points(n, c.lon0);
        Arrays geo_rad = geo;
        for (std::size_t i = 0; i < n; ++i) geo_rad.x[i] *= kDegToRad, geo_rad.y[i] *= kDegToRad;
        const vorrask::Conversion forward(vorrask::CoordSystem::wgs84(), c.map);
        const vorrask::Conversion inverse(c.map, vorrask::CoordSystem::wgs84());
        Arrays map(n), back(n), work(n), legacy(n);
        forward.convert(n, geo.x.data(), geo.y.data(), geo.z.data(), map.x.data(),
                        map.y.data(), map.z.data());

        // The same work: PROJ and the object agree to a few millimetres.
        work = geo_rad;
        proj_run(c.proj, PJ_FWD, work);
        std::printf("%s\n  |object - PROJ|: easting %.2g m, northing %.2g m\n", c.title,
                    max_diff(work.x, map.x), max_diff(work.y, map.y));

        CLASS_RFM rfm;
        std::vector<Contender> fwd = {
            {"object (set up once)",
             [&] {
                 forward.convert(n, geo.x.data(), geo.y.data(), geo.z.data(), work.x.data(),
                                 work.y.data(), work.z.data());
             }},
            {"PROJ proj_trans_generic",
             [&] {
                 work = geo_rad;
                 proj_run(c.proj, PJ_FWD, work);
             }},
            {"legacy Geographic2Map (per call)",
             [&] {
                 for (std::size_t i = 0; i < n; ++i)
                     rfm.Geographic2Map(c.legacy_type, c.legacy_zone, geo.x[i], geo.y[i],
                                        geo.z[i], &legacy.x[i], &legacy.y[i], &legacy.z[i]);
             }},
        };
        // The copy PROJ needs for its in-place arrays is part of its lap;
        // time it alone and take it off.
        Contender copy{"copy", [&] { work = geo_rad; }};
        std::vector<Contender> copies = {copy};
        race("  forward", fwd, n, rounds);
        for (int r = 0; r < rounds; ++r) copies[0].best = std::min(copies[0].best, seconds(copies[0].run));
        const double proj_fwd = fwd[1].best - copies[0].best;
        std::printf("  forward ratio PROJ / object: %.2fx (PROJ without its copy %.1f ns)\n",
                    proj_fwd / fwd[0].best, 1e9 * proj_fwd / n);

        std::vector<Contender> inv = {
            {"object (set up once)",
             [&] {
                 inverse.convert(n, map.x.data(), map.y.data(), map.z.data(), back.x.data(),
                                 back.y.data(), back.z.data());
             }},
            {"PROJ proj_trans_generic",
             [&] {
                 work = map;
                 proj_run(c.proj, PJ_INV, work);
             }},
            {"legacy Map2Geographic (per call)",
             [&] {
                 for (std::size_t i = 0; i < n; ++i)
                     rfm.Map2Geographic(c.legacy_type, c.legacy_zone, map.x[i], map.y[i],
                                        map.z[i], &legacy.x[i], &legacy.y[i], &legacy.z[i]);
             }},
        };
        race("  inverse", inv, n, rounds);
        const double proj_inv = inv[1].best - copies[0].best;
        std::printf("  inverse ratio PROJ / object: %.2fx\n", proj_inv / inv[0].best);

        std::printf("  object forward on threads:");
        double one = 0;
        for (int threads : {1, 2, 4, 8, environment_threads}) {
            vorrask::set_thread_count(threads);
            double best = 1e300;
            for (int r = 0; r < rounds; ++r) best = std::min(best, seconds(fwd[0].run));
            if (threads == 1) one = best;
            std::printf("  %d: %.1f ns (%.2fx)", threads, 1e9 * best / n, one / best);
        }
        vorrask::set_thread_count(1);
        std::printf("\n\n");
    }
    proj_destroy(national_proj);
    proj_destroy(utm_proj);
    proj_context_destroy(ctx);
    return 0;
}
