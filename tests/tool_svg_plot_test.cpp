// The command's overview picture on synthetic blocks of overlapping
// footprints: its image names never overlap, everything it draws lies in
// its viewBox, and it stays small at thousands of images.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "svg_plot.h"

namespace {

using vtool::OverviewImage;
using vtool::OverviewPoint;

// A grid of `columns` x `rows` footprints, each 1.6 grid steps wide (its
// neighbours overlap it), turned a little as real scenes are, near 34°N.
std::vector<OverviewImage> grid_footprints(int columns, int rows) {
    std::vector<OverviewImage> images;
    const double step = 0.05, half = 0.8 * step, turn = 0.1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            OverviewImage im;
            char name[32];
            std::snprintf(name, sizeof(name), "scene_%04d", r * columns + c);
            im.name = name;
            const double lon = 108.9 + c * step, lat = 34.2 + r * step;
            for (auto [u, v] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
                im.lon.push_back(lon + half * (u * std::cos(turn) - v * std::sin(turn)));
                im.lat.push_back(lat + half * (u * std::sin(turn) + v * std::cos(turn)));
            }
            images.push_back(im);
        }
    return images;
}

struct Box {
    double x0, y0, x1, y1;
};

bool overlap(const Box& a, const Box& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// An attribute's value in a tag's text; "" where absent.
std::string attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return tag.substr(from, tag.find('"', from) - from);
}

struct Element {
    std::string tag;   // the opening tag, "<name ...>"
    std::string name;  // the element's name
    std::string text;  // the text up to the next tag
};

std::vector<Element> elements(const std::string& svg) {
    std::vector<Element> out;
    for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
        const size_t end = svg.find('>', at);
        Element e;
        e.tag = svg.substr(at, end - at + 1);
        e.name = e.tag.substr(1, e.tag.find_first_of(" >/", 1) - 1);
        e.text = svg.substr(end + 1, svg.find('<', end) - end - 1);
        out.push_back(e);
    }
    return out;
}

double value(const std::string& tag, const std::string& name) {
    return std::strtod(attribute(tag, name).c_str(), nullptr);
}

// A text's box from its anchor, size and characters, each taken as 0.6 of
// the font size wide (wider than the digits and letters of a sans-serif).
Box text_box(const Element& e) {
    const double size = value(e.tag, "font-size"), x = value(e.tag, "x"), y = value(e.tag, "y");
    const double w = 0.6 * size * e.text.size();
    const std::string anchor = attribute(e.tag, "text-anchor");
    const double x0 = anchor == "middle" ? x - w / 2 : anchor == "end" ? x - w : x;
    return {x0, y - 0.9 * size, x0 + w, y + 0.3 * size};
}

struct Case {
    const char* what;
    int columns, rows;
    bool all_named;  // every image's name fits
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class OverviewOf : public ::testing::TestWithParam<Case> {};

TEST_P(OverviewOf, NamesDoNotOverlapAndEverythingFitsTheFrame) {
    const Case c = GetParam();
    const std::vector<OverviewImage> images = grid_footprints(c.columns, c.rows);
    // Points at the block's corners with residuals pointing out of it, the
    // largest of them drawn at the longest arrow.
    std::vector<OverviewPoint> points;
    double lon0 = 1e9, lon1 = -1e9, lat0 = 1e9, lat1 = -1e9;
    for (const OverviewImage& im : images)
        for (size_t i = 0; i < im.lon.size(); ++i) {
            lon0 = std::fmin(lon0, im.lon[i]), lon1 = std::fmax(lon1, im.lon[i]);
            lat0 = std::fmin(lat0, im.lat[i]), lat1 = std::fmax(lat1, im.lat[i]);
        }
    for (auto [lon, lat, ds, dl] : {std::tuple{lon0, lat0, -3.0, 3.0}, {lon1, lat0, 3.0, 3.0},
                                    {lon1, lat1, 3.0, -3.0}, {lon0, lat1, -3.0, -3.0}}) {
        OverviewPoint p;
        p.lon = lon, p.lat = lat, p.ds = ds, p.dl = dl;
        p.style = vtool::ArrowStyle::control;
        points.push_back(p);
    }
    const vtool::ResidualScale scale =
        vtool::residual_scale({{{0, 0, 3, 3, vtool::ArrowStyle::control}}}, {{1000, 1000}});
    const std::string title = "block of many images: affine adjustment, sigma0 0.3137 px";
    const std::string svg = vtool::overview_svg(title, images, points, scale);

    const std::vector<Element> all = elements(svg);
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all[0].name, "svg");
    const double width = value(all[0].tag, "width"), height = value(all[0].tag, "height");
    EXPECT_EQ(attribute(all[0].tag, "viewBox"),
              "0 0 " + attribute(all[0].tag, "width") + " " + attribute(all[0].tag, "height"));
    auto inside = [&](double x, double y) { return x >= 0 && x <= width && y >= 0 && y <= height; };

    std::vector<Box> names;
    size_t polygons = 0;
    for (const Element& e : all) {
        const std::string& t = e.tag;
        if (e.name == "polygon") {
            ++polygons;
            std::string pts = attribute(t, "points");
            for (char& ch : pts)
                if (ch == ',') ch = ' ';
            const char* p = pts.c_str();
            char* end = nullptr;
            for (double x = std::strtod(p, &end); end != p; x = std::strtod(p, &end)) {
                p = end;
                const double y = std::strtod(p, &end);
                p = end;
                EXPECT_TRUE(inside(x, y)) << c.what << ": " << x << "," << y;
            }
        } else if (e.name == "line") {
            EXPECT_TRUE(inside(value(t, "x1"), value(t, "y1")) && inside(value(t, "x2"), value(t, "y2")))
                << c.what << ": " << t;
        } else if (e.name == "circle") {
            const double r = value(t, "r");
            EXPECT_TRUE(inside(value(t, "cx") - r, value(t, "cy") - r) &&
                        inside(value(t, "cx") + r, value(t, "cy") + r))
                << c.what << ": " << t;
        } else if (e.name == "rect" && !attribute(t, "x").empty()) {
            EXPECT_TRUE(inside(value(t, "x"), value(t, "y")) &&
                        inside(value(t, "x") + value(t, "width"), value(t, "y") + value(t, "height")))
                << c.what << ": " << t;
        } else if (e.name == "text" && !attribute(t, "x").empty()) {
            const Box b = text_box(e);
            EXPECT_TRUE(inside(b.x0, b.y0) && inside(b.x1, b.y1)) << c.what << ": " << t << e.text;
            if (e.text.rfind("scene_", 0) == 0) names.push_back(b);
        }
    }
    EXPECT_EQ(polygons, images.size()) << c.what << ": every footprint is drawn";
    for (size_t a = 0; a < names.size(); ++a)
        for (size_t b = a + 1; b < names.size(); ++b)
            ASSERT_FALSE(overlap(names[a], names[b])) << c.what << ": names " << a << " and " << b;
    if (c.all_named) {
        EXPECT_EQ(names.size(), images.size()) << c.what;
    } else {
        // Thinned, yet enough to find one's way, and the picture says so.
        EXPECT_LT(names.size(), images.size()) << c.what;
        EXPECT_GE(names.size(), 100u) << c.what;
        EXPECT_NE(svg.find(">names of " + std::to_string(names.size()) + " of " +
                           std::to_string(images.size()) + " images"),
                  std::string::npos);
    }
    // A few hundred bytes an image at most.
    EXPECT_LT(svg.size(), 200 * images.size() + 20000) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, OverviewOf,
    ::testing::Values(Case{"16 images", 4, 4, true}, Case{"64 images", 8, 8, true},
                      Case{"4096 images", 64, 64, false},
                      // A strip: a narrow map under a long title and legend.
                      Case{"a strip of 16 images", 1, 16, true}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
    });

}  // namespace

#else
#include <gtest/gtest.h>
TEST(OverviewOf, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif
