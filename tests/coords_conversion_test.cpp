// Conversion objects: the bits of Map2Geographic / Geographic2Map over whole
// zones, system names, failures, and one object shared by several threads
// while the legacy functions rewrite their module-wide state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "coords_test_support.h"
#include "rfm/vorrask.h"
#include "vorrask/coords.hpp"
#include "vorrask/threads.hpp"

using coords_test::StateGuard;
using vorrask::CoordSystem;
using vorrask::Conversion;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Zone {
    const char* name;
    double lon_min, lon_max, lat_min, lat_max;  // degrees: the zone and a margin
};

// Every kind of system, at both ends of its zone numbers, over the zone's
// longitudes with a margin and the latitudes where it is used.
const Zone kZones[] = {
    {"utm:1", -183.0, -171.0, 0.0, 84.0},       {"utm:50", 111.0, 123.0, 0.0, 84.0},
    {"utm:-23", -49.0, -41.0, -80.0, 0.0},      {"utm:-60", 171.0, 183.0, -80.0, 0.0},
    {"cn2050-6:13", 70.5, 79.5, 18.0, 54.0},    {"cn2050-6:23", 130.5, 139.5, 18.0, 54.0},
    {"cn2050-3:24", 70.0, 74.0, 18.0, 54.0},    {"cn2050-3:46", 136.0, 140.0, 18.0, 54.0},
    {"cn2049-6:20", 112.5, 121.5, 18.0, 54.0},  {"cn2049-3:39", 115.0, 119.0, 18.0, 54.0},
};

constexpr int kSteps = 48;  // per axis

struct Points {
    std::vector<double> x, y, z;
};

Points zone_grid(const Zone& zone) {
    Points p;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j) {
            p.x.push_back(zone.lon_min + (zone.lon_max - zone.lon_min) * i / kSteps);
            p.y.push_back(zone.lat_min + (zone.lat_max - zone.lat_min) * j / kSteps);
            p.z.push_back(-400.0 + 9000.0 * ((i * 7 + j * 3) % 11) / 10.0);
        }
    return p;
}

}  // namespace

TEST(ConversionObject, GivesTheLegacyBitsOverWholeZones) {
    StateGuard guard;
    CLASS_RFM rfm;
    for (const Zone& zone : kZones) {
        SCOPED_TRACE(zone.name);
        const CoordSystem map = CoordSystem::parse(zone.name);
        const Conversion forward(CoordSystem::wgs84(), map);
        const Conversion inverse(map, CoordSystem::wgs84());
        const Points g = zone_grid(zone);
        long mismatches = 0;
        for (std::size_t i = 0; i < g.x.size(); ++i) {
            double e = 0, n = 0, h = 0, le = 0, ln = 0, lh = 0;
            ASSERT_EQ(forward.convert(g.x[i], g.y[i], g.z[i], &e, &n, &h), vorrask::kConverted);
            rfm.Geographic2Map(map.legacy_type(), map.zone, g.x[i], g.y[i], g.z[i], &le, &ln, &lh);
            mismatches += !same_bits(e, le) + !same_bits(n, ln) + !same_bits(h, lh);

            double lon = 0, lat = 0, hh = 0, llon = 0, llat = 0, lhh = 0;
            ASSERT_EQ(inverse.convert(e, n, h, &lon, &lat, &hh), vorrask::kConverted);
            rfm.Map2Geographic(map.legacy_type(), map.zone, e, n, h, &llon, &llat, &lhh);
            mismatches += !same_bits(lon, llon) + !same_bits(lat, llat) + !same_bits(hh, lhh);
            // And a round trip that closes (an independent answer).
            // The series loses accuracy far from the central meridian near the pole.
            EXPECT_NEAR(lon, g.x[i] - 360.0 * std::round((g.x[i] - lon) / 360.0), 1e-4);
            EXPECT_NEAR(lat, g.y[i], 1e-4);
        }
        EXPECT_EQ(mismatches, 0);

        // The arrays (four points side by side, a tail of one) give the
        // bits of the points.
        const std::size_t n = g.x.size();
        std::vector<double> e(n), nn(n), h(n), lon(n), lat(n), hh(n);
        forward.convert(n, g.x.data(), g.y.data(), g.z.data(), e.data(), nn.data(), h.data());
        inverse.convert(n, e.data(), nn.data(), h.data(), lon.data(), lat.data(), hh.data());
        long array_mismatches = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double pe, pn, ph, plon, plat, phh;
            forward.convert(g.x[i], g.y[i], g.z[i], &pe, &pn, &ph);
            inverse.convert(e[i], nn[i], h[i], &plon, &plat, &phh);
            array_mismatches += !same_bits(e[i], pe) + !same_bits(nn[i], pn) +
                                !same_bits(h[i], ph) + !same_bits(lon[i], plon) +
                                !same_bits(lat[i], plat) + !same_bits(hh[i], phh);
        }
        EXPECT_EQ(array_mismatches, 0);
    }
}

TEST(ConversionObject, MapToMapGoesThroughWgs84AndArraysMatchPoints) {
    const Conversion c(CoordSystem::parse("cn2050-6:20"), CoordSystem::utm(50));
    const Conversion to_geo(CoordSystem::parse("cn2050-6:20"), CoordSystem::wgs84());
    const Conversion to_utm(CoordSystem::wgs84(), CoordSystem::utm(50));
    std::vector<double> e, n, h;
    for (int i = 0; i < 100; ++i) {
        e.push_back(20300000.0 + 4000.0 * i);
        n.push_back(2500000.0 + 27000.0 * i);
        h.push_back(10.0 * i);
    }
    std::vector<double> ox(e.size()), oy(e.size()), oz(e.size());
    std::vector<int> status(e.size());
    c.convert(e.size(), e.data(), n.data(), h.data(), ox.data(), oy.data(), oz.data(),
              status.data());
    for (std::size_t i = 0; i < e.size(); ++i) {
        double lon, lat, hh, x, y, z;
        ASSERT_EQ(to_geo.convert(e[i], n[i], h[i], &lon, &lat, &hh), 1);
        ASSERT_EQ(to_utm.convert(lon, lat, hh, &x, &y, &z), 1);
        EXPECT_EQ(status[i], 1);
        EXPECT_TRUE(same_bits(ox[i], x) && same_bits(oy[i], y) && same_bits(oz[i], z)) << i;
    }
    // In place.
    c.convert(e.size(), e.data(), n.data(), h.data(), e.data(), n.data(), h.data());
    EXPECT_EQ(e, ox);
    EXPECT_EQ(n, oy);
    // An empty batch needs no arrays; a missing one is refused.
    c.convert(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_THROW(c.convert(1, e.data(), nullptr, h.data(), ox.data(), oy.data(), oz.data()),
                 vorrask::Error);
}

// The footpoint iteration settles for every real ellipsoid, so no point of
// these systems fails; an undefined input stays undefined, as in the legacy
// functions.
TEST(ConversionObject, UndefinedInputGivesUndefinedOutput) {
    const double nan = std::nan("");
    for (const char* name : {"utm:50", "cn2050-6:20"}) {
        const Conversion c(CoordSystem::parse(name), CoordSystem::wgs84());
        double lon = 0, lat = 0, h = 0;
        EXPECT_EQ(c.convert(nan, 4e6, 0.0, &lon, &lat, &h), vorrask::kConverted) << name;
        EXPECT_TRUE(std::isnan(lon) || std::isnan(lat)) << name;
    }
}

TEST(CoordSystemName, ParsesEveryFormAndSaysWhatWasExpected) {
    struct Case {
        const char* text;
        const char* name;  // nullptr: refused
        int legacy_type;
        const char* message;
    } cases[] = {
        {"wgs84", "wgs84", -1, ""},
        {"utm:50", "utm:50", 0, ""},
        {"utm:+7", "utm:7", 0, ""},
        {"utm:-60", "utm:-60", 0, ""},
        {"cn2050-6:13", "cn2050-6:13", 2, ""},
        {"cn2050-3:46", "cn2050-3:46", 3, ""},
        {"cn2049-6:23", "cn2049-6:23", 4, ""},
        {"cn2049-3:24", "cn2049-3:24", 5, ""},
        {"utm:0", nullptr, 0, "expected utm:ZONE with ZONE 1..60 (north) or -1..-60 (south)"},
        {"utm:61", nullptr, 0, "expected utm:ZONE with ZONE 1..60 (north) or -1..-60 (south)"},
        {"utm:5x", nullptr, 0, "expected utm:ZONE with ZONE 1..60 (north) or -1..-60 (south)"},
        {"utm", nullptr, 0, "expected utm:ZONE with ZONE 1..60 (north) or -1..-60 (south)"},
        {"cn2050-6:24", nullptr, 0, "expected cn2050-6:ZONE with ZONE 13..23"},
        {"cn2049-3:23", nullptr, 0, "expected cn2049-3:ZONE with ZONE 24..46"},
        {"EPSG:4326", "wgs84", -1, ""},
        {"epsg:4979", "wgs84", -1, ""},
        {"EPSG:32633", "utm:33", 0, ""},
        {"EPSG:32760", "utm:-60", 0, ""},
        {"EPSG:32701", "utm:-1", 0, ""},
        {"EPSG:32600", nullptr, 0, "\"EPSG:32600\": no system here has exactly this EPSG"},
        {"EPSG:32661", nullptr, 0, "\"EPSG:32661\": no system here has exactly this EPSG"},
        {"EPSG:4490", nullptr, 0, "\"EPSG:4490\": no system here has exactly this EPSG"},
        {"WGS84", nullptr, 0, "expected one of wgs84, utm:ZONE"},
        {"", nullptr, 0, "expected one of wgs84, utm:ZONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.name == nullptr) {
            try {
                CoordSystem::parse(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const vorrask::Error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            }
            continue;
        }
        const CoordSystem s = CoordSystem::parse(c.text);
        EXPECT_TRUE(s.valid());
        EXPECT_EQ(s.name(), c.name);
        EXPECT_EQ(s.legacy_type(), c.legacy_type);
        EXPECT_EQ(CoordSystem::parse(s.name()).name(), s.name());
    }
    EXPECT_THROW(Conversion(CoordSystem::utm(0), CoordSystem::wgs84()), vorrask::Error);
    // Central meridians: UTM 6 z - 183, national 6 z - 3 and 3 z degrees.
    EXPECT_DOUBLE_EQ(CoordSystem::utm(33).central_meridian(), 15.0);
    EXPECT_DOUBLE_EQ(CoordSystem::utm(-1).central_meridian(), -177.0);
    EXPECT_DOUBLE_EQ(CoordSystem::national(2050, 6, 20).central_meridian(), 117.0);
    EXPECT_DOUBLE_EQ(CoordSystem::national(2049, 3, 39).central_meridian(), 117.0);
    EXPECT_TRUE(std::isnan(CoordSystem::wgs84().central_meridian()));
    EXPECT_THROW(Conversion(CoordSystem::wgs84(), CoordSystem::national(2050, 6, 30)),
                 vorrask::Error);
}

// One object used by four threads at once, while a fifth keeps rewriting
// the legacy functions' module-wide state with other zones: every result
// equals the serial one.
TEST(ConversionObject, OneObjectServesSeveralThreads) {
    StateGuard guard;
    const Zone zone = kZones[8];  // cn2049-6:20
    const Conversion c(CoordSystem::wgs84(), CoordSystem::parse(zone.name));
    const Points g = zone_grid(zone);
    const std::size_t n = g.x.size();
    std::vector<double> sx(n), sy(n), sz(n);
    c.convert(n, g.x.data(), g.y.data(), g.z.data(), sx.data(), sy.data(), sz.data());

    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    std::vector<std::vector<double>> results(kThreads, std::vector<double>(3 * n));
    std::vector<std::thread> threads;
    bool stop = false;
    std::thread legacy([&] {
        CLASS_RFM rfm;
        double e, nn, h;
        for (int i = 0; !__atomic_load_n(&stop, __ATOMIC_ACQUIRE); ++i)
            rfm.Geographic2Map(2 + i % 4, i % 2 ? 15 : 30, 100.0, 30.0, 0.0, &e, &nn, &h);
    });
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<double>& r = results[t];
            for (int round = 0; round < kRounds; ++round)
                for (std::size_t i = 0; i < n; ++i)
                    c.convert(g.x[i], g.y[i], g.z[i], &r[3 * i], &r[3 * i + 1], &r[3 * i + 2]);
        });
    for (std::thread& t : threads) t.join();
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    legacy.join();
    for (int t = 0; t < kThreads; ++t) {
        long wrong = 0;
        for (std::size_t i = 0; i < n; ++i)
            wrong += !same_bits(results[t][3 * i], sx[i]) +
                     !same_bits(results[t][3 * i + 1], sy[i]) +
                     !same_bits(results[t][3 * i + 2], sz[i]);
        EXPECT_EQ(wrong, 0) << "thread " << t;
    }
}

// Arrays spread over the library's threads give the same bytes for any
// thread count.
TEST(ConversionObject, ArraysGiveTheSameBytesForAnyThreadCount) {
    const Zone zone = kZones[9];  // cn2049-3:39
    const Conversion c(CoordSystem::wgs84(), CoordSystem::parse(zone.name));
    Points g = zone_grid(zone);
    for (int copies = 0; copies < 3; ++copies)  // several blocks of points
        for (std::size_t i = 0, n = g.x.size(); i < n; ++i) {
            g.x.push_back(g.x[i] + 0.001 * (copies + 1));
            g.y.push_back(g.y[i]);
            g.z.push_back(g.z[i]);
        }
    const std::size_t n = g.x.size();
    std::vector<double> runs[2][3];
    const int counts[2] = {1, 4};
    for (int r = 0; r < 2; ++r) {
        vorrask::set_thread_count(counts[r]);
        for (auto& v : runs[r]) v.resize(n);
        c.convert(n, g.x.data(), g.y.data(), g.z.data(), runs[r][0].data(), runs[r][1].data(),
                  runs[r][2].data());
    }
    vorrask::set_thread_count(0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(runs[0][k].data(), runs[1][k].data(), n * sizeof(double)), 0) << k;
}

// Coordinates that no point of the source system has are refused with
// their own status and NaN outputs, by the single call and the arrays alike;
// the borders come from the geometry: latitudes up to the poles, northings
// up to the pole's meridian distance (WGS 84's quarter meridian,
// 10,001,965.729 m, times UTM's 0.9996 is 9,997,964.94 m), eastings up to
// the equator 90 degrees from the central meridian.
struct RangeCase {
    const char* from;
    const char* to;
    double x, y;
    bool possible;
};

const RangeCase kRangeCases[] = {
    // A swapped latitude and longitude, and latitudes just past the poles.
    {"wgs84", "utm:55", 147.2588, 134.25, false},
    {"wgs84", "utm:55", 134.25, 147.2588, false},
    {"wgs84", "utm:-55", 147.0, -90.000001, false},
    {"wgs84", "cn2050-6:20", 116.0, 91.0, false},
    {"wgs84", "utm:55", 147.0, 90.0, true},
    {"wgs84", "utm:55", 147.0, -90.0, true},
    {"wgs84", "utm:55", 507.0, 45.0, true},  // longitudes are reduced
    // Eastings beyond the projection's reach; northings beyond the pole.
    {"utm:55", "wgs84", 1e9, 5e6, false},
    {"utm:55", "wgs84", 1e308, 1e308, false},
    {"utm:55", "wgs84", -1e308, 5e6, false},
    {"utm:55", "wgs84", 500000.0 + 17.0e6, 0.0, false},
    {"utm:55", "wgs84", 500000.0 - 17.0e6, 0.0, false},
    {"utm:55", "wgs84", 500000.0 + 16.7e6, 0.0, true},
    {"utm:55", "wgs84", 500000.0, 9997970.0, false},
    {"utm:55", "wgs84", 500000.0, 9997960.0, true},
    {"utm:55", "wgs84", 500000.0, -9997970.0, false},
    {"utm:-55", "wgs84", 500000.0, 10000000.0 - 9997970.0, false},
    {"utm:-55", "wgs84", 500000.0, 10000000.0 - 9997960.0, true},
    {"utm:-55", "wgs84", 500000.0, 19997970.0, false},
    {"cn2050-6:20", "wgs84", 20500000.0 + 17.0e6, 4e6, false},
    {"cn2050-6:20", "wgs84", 20500000.0, 1.1e7, false},
    {"cn2050-6:20", "wgs84", 20448576.208, 4418558.324, true},
    {"cn2050-6:20", "utm:50", 1e9, 4e6, false},
    {"utm:50", "cn2049-3:39", 400000.0, -1e7, false},
};

TEST(ConversionObject, CoordinatesNoPointHasAreRefused) {
    for (const RangeCase& c : kRangeCases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + ": " + std::to_string(c.x) + " " +
                     std::to_string(c.y));
        const CoordSystem from = CoordSystem::parse(c.from);
        EXPECT_EQ(from.in_range(c.x, c.y), c.possible);
        const Conversion conversion(from, CoordSystem::parse(c.to));
        double ox = -1, oy = -1, oz = -1;
        const int r = conversion.convert(c.x, c.y, 10.0, &ox, &oy, &oz);
        EXPECT_EQ(r, c.possible ? vorrask::kConverted : vorrask::kOutOfRange);
        if (c.possible) {
            EXPECT_TRUE(std::isfinite(ox) && std::isfinite(oy) && std::isfinite(oz));
        }
        // Arrays: groups of four and the tail both.
        for (std::size_t n : {std::size_t(1), std::size_t(5)}) {
            std::vector<double> x(n, c.x), y(n, c.y), z(n, 10.0), a(n), b(n), h(n);
            std::vector<int> status(n);
            conversion.convert(n, x.data(), y.data(), z.data(), a.data(), b.data(), h.data(),
                               status.data());
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(status[i], r);
                EXPECT_EQ(std::isnan(a[i]) && std::isnan(b[i]) && std::isnan(h[i]), !c.possible);
            }
        }
    }
    // Undefined coordinates are not outside: they stay undefined.
    EXPECT_TRUE(CoordSystem::utm(50).in_range(std::nan(""), 4e6));
    EXPECT_TRUE(CoordSystem::wgs84().in_range(0.0, std::nan("")));
    // The identity passes every number through.
    const Conversion same(CoordSystem::wgs84(), CoordSystem::wgs84());
    double lon = 0, lat = 0, h = 0;
    EXPECT_EQ(same.convert(1.0, 1e23, 2.0, &lon, &lat, &h), vorrask::kConverted);
    EXPECT_EQ(lat, 1e23);
}
