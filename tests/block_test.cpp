// The block component: the block file read and written back, the batch
// intersection and the adjustment against the legacy calls they stand for,
// the matching of models to image rows, and the refusals of blocks built in
// memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "vorrask/block.hpp"
#include "vorrask/point_record.hpp"
#include "vorrask/threads.hpp"

namespace {

// Compares the stored bytes, so -0.0 differs from 0.0, and a NaN matches a NaN of the same
// pattern, which == would refuse. The tests rely on both.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The name "b.csv" is not opened. It stays with the block and starts later messages, such as the
// one attach_models throws below.
vorrask::Block read(const std::string& text, bool points_required = true) {
    std::istringstream in(text);
    return vorrask::read_block(in, "b.csv", points_required);
}

const char kHeaders[] =
    "image,index,file\n"
    "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n"
    "measurement,id,image,sample,line\n";

TEST(BlockFile, ReadsPointMajorAndWritesBackTheSameBits) {
    // The rows are shuffled on purpose: image 1 comes before image 0, and the measurements of A
    // and B alternate. The numbers are ones a careless writer would change: 0.30000000000000004 is
    // a different double from 0.3, and -0.0 has a sign to lose.
    const std::string text = std::string(kHeaders) +
        "image,1,b.rpc\n"
        "image,0,dir/a.rpc\n"
        "point,B,tie,,,,,,\n"
        "point,A,control,34.25823034530121,108.98502458929373,-0.0,9.0149e-07,1e-12,1e-06\n"
        "measurement,A,1,0.1,0.30000000000000004\n"
        "measurement,B,0,1e-05,123456789.5\n"
        "measurement,A,0,-7.25,+3\n"
        "measurement,B,1,5,6\n";
    const vorrask::Block b = read(text);
    ASSERT_EQ(b.points.size(), 2u);
    EXPECT_EQ(b.points[0].id, "B");
    EXPECT_FALSE(b.points[0].has_coords);
    EXPECT_EQ(b.points[1].source_line, 7);
    // One entry more than there are points: point k owns measurements point_start[k] up to, not
    // including, point_start[k + 1]. B has 0 and 1, A has 2 and 3.
    EXPECT_EQ(b.point_start, (std::vector<size_t>{0, 2, 4}));
    // Each point's measurements in the file's order, with their lines.
    EXPECT_EQ(b.measurements[0].sample, 1e-05);
    EXPECT_EQ(b.measurements[2].image, 1);
    EXPECT_EQ(b.measurements[3].line, 3.0);
    EXPECT_EQ(b.measurement_lines, (std::vector<long>{9, 11, 8, 10}));
    // An equality test would let +0.0 pass, hence the look at the sign itself.
    EXPECT_TRUE(std::signbit(b.points[1].h));

    std::ostringstream out;
    vorrask::write_block(out, b);
    const vorrask::Block again = read(out.str());
    // Must stop the test on a mismatch, because the loops below index both blocks by the sizes of
    // the first.
    ASSERT_EQ(again.points.size(), b.points.size());
    EXPECT_EQ(again.point_start, b.point_start);
    for (size_t k = 0; k < b.points.size(); ++k) {
        const vorrask::BlockPoint &p = b.points[k], &q = again.points[k];
        EXPECT_EQ(p.id, q.id);
        EXPECT_EQ(p.kind, q.kind);
        // Only the first pair spells out its type; the braced ones after it take the same one.
        // Bits are compared because B's coordinates and sigmas were left empty in the file.
        for (auto [x, y] : {std::pair{p.lat, q.lat}, {p.lon, q.lon}, {p.h, q.h},
                            {p.sigma_lat, q.sigma_lat}, {p.sigma_lon, q.sigma_lon}, {p.sigma_h, q.sigma_h}})
            EXPECT_TRUE(same_bits(x, y)) << x << " " << y;
    }
    for (size_t q = 0; q < b.measurements.size(); ++q) {
        EXPECT_EQ(b.measurements[q].image, again.measurements[q].image);
        EXPECT_TRUE(same_bits(b.measurements[q].sample, again.measurements[q].sample));
        EXPECT_TRUE(same_bits(b.measurements[q].line, again.measurements[q].line));
    }
    ASSERT_EQ(again.images.size(), 2u);
    // Image rows keep the order they were given in: index 0 was the second row, so its file is
    // still at position 1 after the round trip.
    EXPECT_EQ(again.images[1].file, "dir/a.rpc");
}

TEST(BlockFile, MeasurementsAloneAreTiePointsInTheOrderTheyFirstAppear) {
    // Without point rows, the points come from the ids in the measurements. Z is seen first and
    // again after A, so it becomes point 0 and gathers both of its measurements.
    const vorrask::Block b = read("measurement,id,image,sample,line\n"
                                  "measurement,Z,0,1,2\nmeasurement,A,0,3,4\nmeasurement,Z,1,5,6\n",
                                  false);
    ASSERT_EQ(b.points.size(), 2u);
    EXPECT_EQ(b.points[0].id, "Z");
    EXPECT_EQ(b.points[1].kind, vorrask::PointKind::Tie);
    EXPECT_EQ(b.measurements_of(0).size(), 2u);
    // The same kind of text is refused once point rows are required.
    EXPECT_THROW(read("measurement,id,image,sample,line\nmeasurement,Z,0,1,2\n", true), vorrask::Error);
}

TEST(BlockImages, ModelsAreMatchedToImageRowsByFileName) {
    vorrask::Block b = read(std::string(kHeaders) +
                            "image,0,a.rpc\nimage,1,b.rpc\nimage,2,c.rpc\n"
                            "point,T,tie,,,,,,\n"
                            "measurement,T,0,1,1\nmeasurement,T,1,2,2\nmeasurement,T,2,3,3\n");
    std::vector<vorrask::RpcModel> models(3);
    // The models come in another order than the rows, and with other directories, so neither
    // position nor the full path could match them.
    models[0].source = "/x/c.rpc", models[1].source = "a.rpc", models[2].source = "y/b.rpc";
    // Changes the block in place: images take the order of the models and each measurement's image
    // is renumbered to match, here 0 to 1, 1 to 2 and 2 to 0.
    vorrask::attach_models(b, models);
    ASSERT_EQ(b.images.size(), 3u);
    EXPECT_EQ(b.images[0].file, "c.rpc");
    // a.rpc (index 0) is the second model, b.rpc the third, c.rpc the first.
    EXPECT_EQ(b.measurements[0].image, 1);
    EXPECT_EQ(b.measurements[1].image, 2);
    EXPECT_EQ(b.measurements[2].image, 0);

    // With no image rows there are no names to match, so the measurement's index has to be a
    // position among the models.
    vorrask::Block unnamed = read("point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n"
                                  "point,T,tie,,,,,,\nmeasurement,id,image,sample,line\n"
                                  "measurement,T,0,1,1\nmeasurement,T,2,3,3\n");
    models.resize(2);
    try {
        vorrask::attach_models(unnamed, models);
        FAIL() << "an index beyond the models was taken";
    } catch (const vorrask::Error& e) {
        EXPECT_STREQ(e.what(), "b.csv:5: field image \"2\": expected an image index below 2 "
                               "(the number of RPC files)");
    }
}

// The thread count is global to the library, so a destructor resets it. That also covers an ASSERT
// that leaves the test early, which would otherwise pass the setting on to later tests.
struct ThreadCountGuard {
    ~ThreadCountGuard() { vorrask::set_thread_count(0); }
};

TEST(BlockIntersection, GivesTheLegacyCallsBitsOnAnyThreadCount) {
    fixtures::BlockOptions o;
    o.images = 4, o.points = 1500, o.max_images_per_point = 4, o.noise_px = 0.3;
    const fixtures::Block f = fixtures::make_block(o);
    vorrask::Block b = fixtures::library_block(f);
    // Point 0's rays in an order other than the images'.
    std::swap(b.measurements[0], b.measurements[1]);
    const ThreadCountGuard guard;
    vorrask::set_thread_count(1);
    const std::vector<vorrask::PointIntersection> one = vorrask::intersect_points(b);
    vorrask::set_thread_count(4);
    const std::vector<vorrask::PointIntersection> four = vorrask::intersect_points(b);
    CLASS_RFM rfm;
    size_t intersected = 0;
    for (size_t k = 0; k < b.points.size(); ++k) {
        std::vector<_rpc_2> rpc;
        std::vector<double> s, l;
        for (const vorrask::BlockMeasurement& m : b.measurements_of(k)) {
            // Records, samples and lines are gathered in the block's own order, including the swap
            // at point 0. Rounding depends on the order of summation, so both sides must see the
            // rays alike to agree in every bit.
            rpc.push_back(f.rpc[static_cast<size_t>(m.image)]);
            s.push_back(m.sample);
            l.push_back(m.line);
        }
        // Starting from NaN, an output the legacy call leaves unwritten is compared as NaN and not
        // as a plausible zero.
        double lon = NAN, lat = NAN, h = NAN, sigma_h = NAN;
        const int ok = rfm.SpaceIntersectionRMF(static_cast<int>(rpc.size()), rpc.data(), s.data(),
                                                l.data(), &lon, &lat, &h, &sigma_h);
        const vorrask::PointIntersection& p = one[k];
        ASSERT_EQ(p.status, ok ? vorrask::IntersectionStatus::Intersected
                               : vorrask::IntersectionStatus::Refused);
        intersected += ok;
        for (auto [x, y] : {std::pair{p.lon, lon}, {p.lat, lat}, {p.h, h}, {p.sigma_h, sigma_h}})
            EXPECT_TRUE(same_bits(x, y)) << k;
        for (auto [x, y] : {std::pair{p.lon, four[k].lon}, {p.lat, four[k].lat}, {p.h, four[k].h}})
            EXPECT_TRUE(same_bits(x, y)) << k;
    }
    // Keeps the comparison from passing on refusals alone: for 1500 points, more than 1350 must
    // really intersect.
    EXPECT_GT(intersected, b.points.size() * 9 / 10);

    // One ray fixes no position, so a point with a single measurement gets a status of its own,
    // apart from Refused, and NaN coordinates.
    vorrask::Block lone;
    lone.images = b.images;
    lone.add_point({}, {{1, 2, 0}});
    const vorrask::PointIntersection p = vorrask::intersect_points(lone)[0];
    EXPECT_EQ(p.status, vorrask::IntersectionStatus::TooFewImages);
    EXPECT_TRUE(std::isnan(p.lon) && std::isnan(p.h));
}

TEST(BlockAdjustment, GivesTheLegacyEntryPointsBits) {
    fixtures::BlockOptions o;
    o.images = 4, o.points = 400, o.correction = fixtures::TrueCorrection::affine, o.noise_px = 0.2;
    // Not const, because the legacy call below writes its corrected records and adjusted points
    // back into f.rpc and f.points. The library's block is therefore built first, from the values
    // before adjustment.
    fixtures::Block f = fixtures::make_block(o);
    const vorrask::Block b = fixtures::library_block(f);
    vorrask::BlockAdjustOptions options;
    options.model = vorrask::CorrectionModel::Affine;
    const vorrask::BlockAdjustment a = vorrask::adjust(b, options);

    CLASS_RFM rfm;
    double sigma0 = 0;
    // A failed legacy run would leave nothing valid to compare with, so the test stops here unless
    // it returns 1.
    ASSERT_EQ(rfm.BlockAdjustmentRMF_Affine(static_cast<int>(f.rpc.size()), f.rpc.data(),
                                            static_cast<int>(f.points.size()), f.points.data(),
                                            &sigma0),
              1);
    EXPECT_TRUE(same_bits(a.sigma0, sigma0));
    for (size_t j = 0; j < f.rpc.size(); ++j)
        EXPECT_EQ(std::memcmp(&a.images[j].corrected, &f.rpc[j], sizeof(_rpc_2)), 0) << j;
    for (size_t k = 0; k < f.points.size(); ++k) {
        const POINT_STRUCT& r = f.points[k];
        const vorrask::AdjustedPoint& p = a.points[k];
        for (auto [x, y] : {std::pair{p.lat, r.lat}, {p.lon, r.lon}, {p.h, r.h},
                            {p.sigma_lat, r.sigma_lat}, {p.sigma_h, r.sigma_h}})
            EXPECT_TRUE(same_bits(x, y)) << k;
        EXPECT_EQ(p.gross_error, r.gross_error != 0);
    }
    // Matching bits alone could come from two runs that did nothing. Control points must have been
    // used, and the residuals of image 0 must have shrunk.
    EXPECT_GT(a.control_points, 0u);
    EXPECT_LT(a.images[0].rms_after, a.images[0].rms_before);
}

// Residuals are measured minus the corrected record's projection of the
// adjusted point, measurement by measurement; check points surveyed off
// their truth by a known offset show that offset (with the sign of adjusted
// minus surveyed) as their errors.
TEST(BlockAdjustment, GivesEachMeasurementsResidualAndTheCheckPointsErrors) {
    fixtures::BlockOptions o;
    o.images = 3, o.points = 300, o.correction = fixtures::TrueCorrection::affine, o.noise_px = 0.1;
    const fixtures::Block f = fixtures::make_block(o);
    vorrask::Block b = fixtures::library_block(f);
    // Every tenth point, off the control points, is a check point surveyed
    // 1e-4 degrees north (11.09 m on the meridian at 34 degrees) and 5 m up
    // of its truth; one of them 20 m up.
    constexpr double kNorthDeg = 1e-4, kNorthM = 11.09, kUpM = 5.0, kFarUpM = 20.0;
    size_t checks = 0;
    // Takes points 5, 15, 25 and so on, which for 300 points makes 30 check points. The assertion
    // stops the test if one of them is a control point, since changing its kind would weaken the
    // adjustment.
    for (size_t k = 5; k < b.points.size(); k += 10) {
        vorrask::BlockPoint& p = b.points[k];
        ASSERT_EQ(p.kind, vorrask::PointKind::Tie);
        p.kind = vorrask::PointKind::Check;
        p.lat = f.truth[k].lat + kNorthDeg, p.lon = f.truth[k].lon;
        // The fourth check point, k = 35, gets the larger height, so that the largest error and
        // the rms have different expected values.
        p.h = f.truth[k].h + (checks == 3 ? kFarUpM : kUpM);
        ++checks;
    }
    vorrask::BlockAdjustOptions options;
    options.model = vorrask::CorrectionModel::Affine;
    const vorrask::BlockAdjustment a = vorrask::adjust(b, options);

    ASSERT_EQ(a.residuals.size(), b.measurements.size());
    CLASS_RFM rfm;
    std::vector<double> sum_sq(b.images.size(), 0);
    for (size_t k = 0; k < b.points.size(); ++k)
        for (size_t i = b.point_start[k]; i < b.point_start[k + 1]; ++i) {
            const vorrask::BlockMeasurement& m = b.measurements[i];
            double s = 0, l = 0;
            // Longitude goes in before latitude here, and the results come back through the two
            // pointers.
            rfm.BackProjectionRMF(a.images[m.image].corrected, &s, &l, a.points[k].lon,
                                  a.points[k].lat, a.points[k].h);
            EXPECT_NEAR(a.residuals[i].sample, m.sample - s, 1e-9) << k;
            EXPECT_NEAR(a.residuals[i].line, m.line - l, 1e-9) << k;
            // Sample and line go into one sum that is later divided by the number of measurements,
            // not by twice that number: rms_after is the length of the residual in the image
            // plane, not a figure per axis.
            sum_sq[m.image] += (m.sample - s) * (m.sample - s) + (m.line - l) * (m.line - l);
        }
    for (size_t j = 0; j < b.images.size(); ++j)
        EXPECT_NEAR(std::sqrt(sum_sq[j] / a.images[j].measurements), a.images[j].rms_after, 1e-12);

    // The adjusted check points lie within a few decimetres of their truth.
    const vorrask::CheckPointErrors& e = a.check_points;
    ASSERT_EQ(e.count, checks);
    // With 30 check points this is sqrt((29 * 25 + 400) / 30) = sqrt(37.5), about 6.12 m. The
    // components are ordered east, north, up, and east was given no offset.
    const double up_rms = std::sqrt(((checks - 1) * kUpM * kUpM + kFarUpM * kFarUpM) / checks);
    EXPECT_LT(e.rms[0], 0.5);
    EXPECT_NEAR(e.rms[1], kNorthM, 0.5);
    EXPECT_NEAR(e.rms[2], up_rms, 0.5);
    EXPECT_NEAR(e.largest[1], kNorthM, 0.8);
    EXPECT_NEAR(e.largest[2], kFarUpM, 0.8);
    EXPECT_LT(e.largest[0], 1.0);

    // No check points: nothing counted.
    for (vorrask::BlockPoint& p : b.points)
        if (p.kind == vorrask::PointKind::Check) p.kind = vorrask::PointKind::Tie;
    const vorrask::CheckPointErrors none = vorrask::adjust(b, options).check_points;
    EXPECT_EQ(none.count, 0u);
    // The mean over no points is given as 0, not as the NaN a division by zero would leave.
    EXPECT_EQ(none.rms[2], 0);
}

// A block built in memory is held to the block file's rules; its messages
// name the point by position and id.
TEST(BlockAdjustment, RefusesWhatABlockFileCouldNotHold) {
    fixtures::BlockOptions o;
    o.images = 3, o.points = 60;
    const vorrask::Block good = fixtures::library_block(fixtures::make_block(o));
    // A null message means that only the start of the text is checked, which must be "point ". The
    // changes are plain function pointers, so the lambdas can capture nothing.
    struct Case {
        const char* name;
        void (*change)(vorrask::Block&);
        const char* message;
    };
    // Faults of a point are reported by its position and id, the others by the block's source
    // name, "synthetic". In the last case images 3 to 64 are copies of image 0 without
    // measurements; the first of them is reported, under the copied file name.
    const Case cases[] = {
        {"latitude beyond the pole", [](vorrask::Block& b) { b.points[0].lat = 134.25; },
         "point 0 (P0): field lat \"134.25\": expected a latitude in degrees (-90 to 90)"},
        {"a control point's sigma not given", [](vorrask::Block& b) { b.points[0].sigma_h = NAN; },
         "point 0 (P0): field sigma_h is empty: expected a positive standard deviation in metres"},
        {"an infinite height", [](vorrask::Block& b) { b.points[1].h = INFINITY; },
         "point 1 (P1): field h \"inf\": expected a height in metres"},
        {"the missing marker as a sample", [](vorrask::Block& b) { b.measurements[2].sample = -99999; },
         nullptr},
        {"two measurements in one image",
         [](vorrask::Block& b) { b.measurements[1].image = b.measurements[0].image; }, nullptr},
        {"an image index beyond the models", [](vorrask::Block& b) { b.measurements[0].image = 3; },
         "synthetic: field image \"3\": expected an image index below 3 (the number of RPC files)"},
        {"an image beyond the dense engine's 64 without measurements",
         [](vorrask::Block& b) { b.images.resize(65, b.images[0]); },
         "synthetic: image 3 (image0.rpc) has 0 measurements: expected at least 3 for the affine "
         "model"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one change cannot cause the refusal expected of
        // the next.
        vorrask::Block b = good;
        c.change(b);
        try {
            vorrask::adjust(b);
            ADD_FAILURE() << c.name << ": adjusted";
        } catch (const vorrask::Error& e) {
            if (c.message) EXPECT_STREQ(e.what(), c.message) << c.name;
            else EXPECT_EQ(std::string(e.what()).rfind("point ", 0), 0u) << c.name << ": " << e.what();
        }
    }
}

TEST(BlockAdjustment, RefusesACorrectionThatMapsTheImageOntoAPixel) {
    // The sample block with every measurement at one pixel: the affine
    // correction that fits it best has 1 + CLL = 1 + CSS = 0.
    const std::string dir = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block/";
    std::ifstream in(dir + "block.csv");
    vorrask::Block b = vorrask::read_block(in, "block.csv");
    std::vector<vorrask::RpcModel> models;
    for (int j = 0; j < 4; ++j) models.push_back(vorrask::read_rpc(dir + "image" + std::to_string(j) + ".rpc"));
    vorrask::attach_models(b, models);
    // The projected positions still differ while the measured ones are now equal, so the best
    // affine fit has to cancel the image coordinates and keep only the constant 5000.
    for (vorrask::BlockMeasurement& m : b.measurements) m.sample = m.line = 5000;
    try {
        vorrask::adjust(b);
        FAIL() << "a degenerate correction was returned";
    } catch (const vorrask::Error& e) {
        // Searches for the beginning of the message only, as the figures after the comma are not
        // fixed here. The path is the one given to read_rpc.
        EXPECT_NE(std::string(e.what()).find("block.csv: the adjustment gives image 0 (" + dir +
                                             "image0.rpc) a degenerate correction (1+CLL = 0, "),
                  std::string::npos) << e.what();
    }
}

TEST(GroundOffset, MetresPerDegreeOfWgs84) {
    // One degree at the equator: a (1 - e^2) pi / 180 = 110574.2758 m north
    // and a pi / 180 = 111319.4908 m east.
    const std::array<double, 3> d = vorrask::ground_offset_metres(0, 10, 5, 1, 11, 7);
    // The arguments are latitude, longitude and height of the first point, then of the second; the
    // result is east, north, up. The tolerance shows that the radii are taken at the first point's
    // latitude and without its height: 5 m of height alone would add about 0.09 m per degree.
    EXPECT_NEAR(d[0], 111319.4908, 1e-3);
    EXPECT_NEAR(d[1], 110574.2758, 1e-3);
    // The heights are simply subtracted, 7 - 5, so the result is exact.
    EXPECT_EQ(d[2], 2.0);
    // At 60 degrees: the prime vertical's radius times cos 60 degrees.
    EXPECT_NEAR(vorrask::ground_offset_metres(60, 0, 0, 60, 1, 0)[0], 55800.0016, 1e-3);
}

}  // namespace
