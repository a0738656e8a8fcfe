// True ortho: output pixels whose ground point a ridge hides from an oblique
// view, against a brute-force walk up each pixel's ray through the same
// bilinear terrain.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <ogr_spatialref.h>

#include "fixtures/gdal_terrain.h"
#include "fixtures/terrain_scenes.h"
#include "ortho_support.h"
#include "scratch_files.h"
#include "vorrask/batch.hpp"
#include "vorrask/ortho.hpp"

namespace {

// 250 x 250 = 62500 pixel indices still fit below the nodata value.
constexpr int kSize = 250;
constexpr double kNodata = 65535;

// Whether terrain rises above the ray of ground point (lon, lat, h) between
// h + 1 m and the top of the ridge, in 4 m steps.
bool walk_hits_terrain(const _rpc_2& rpc, const fixtures::TerrainScene& scene, double lon,
                       double lat, double h) {
    // The ray is the set of ground points that share this pixel: project once, then locate the
    // same pixel at each height.
    double s, l;
    vorrask::project(rpc, 1, &lon, &lat, &h, &s, &l);
    // Starting 1 m up keeps the point's own surface from counting as a hit. The top of 800 has to
    // stay above the ridge; a point higher than 799 m is never reported hidden.
    for (double up = h + 1; up <= 800; up += 4) {
        double x, y;
        vorrask::locate(rpc, 1, &s, &l, &up, &x, &y);
        // A NaN height outside the terrain compares false, so the walk goes on as if the view were
        // free there.
        if (fixtures::scene_bilinear(scene, x, y) > up) return true;
    }
    return false;
}

TEST(OrthoOcclusion, PixelsBehindTheRidgeAreTheOnesARayWalkFindsHidden) {
    testfiles::Dir dir("vorrask-ortho-occlusion");
    _rpc_2 rpc = fixtures::oblique_view();
    // Shrinks the image to 250 samples across, taking SAMP_OFF as half the width: an offset of
    // 5000 gives f = 0.025 and becomes 125. Offsets and scales take the same factor, so the ground
    // covered stays the same.
    const double f = kSize / (2 * rpc.SAMP_OFF);
    rpc.LINE_OFF *= f, rpc.SAMP_OFF *= f, rpc.LINE_SCALE *= f, rpc.SAMP_SCALE *= f;
    const fixtures::TerrainScene scene =
        fixtures::as_float32(fixtures::terrain_scene(fixtures::Terrain::Ridge));
    ASSERT_TRUE(orthotest::write_index_image(dir.path("image.tif"), kSize, rpc));
    ASSERT_TRUE(fixtures::write_geotiff(dir.path("ridge.tif"), scene.columns, scene.rows,
                                        scene.heights, scene.geotransform));

    OGRSpatialReference utm, wgs84;
    utm.importFromEPSG(32649);
    wgs84.importFromEPSG(4326);
    // Without this EPSG:4326 puts latitude first, while the code below hands over longitude as x.
    // It is set before the transformations are built from the two systems.
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&utm, &wgs84));
    std::unique_ptr<OGRCoordinateTransformation> to_utm(
        OGRCreateCoordinateTransformation(&wgs84, &utm));
    double ridge_x = fixtures::kRidgeLon, ridge_y = rpc.LAT_OFF;
    to_utm->Transform(1, &ridge_x, &ridge_y);

    // A box of 3 km around the ridge.
    vorrask::OrthoOptions o;
    o.has_bounds = true;
    o.west = std::round(ridge_x) - 1500, o.east = o.west + 3000;
    o.south = std::round(ridge_y) - 1500, o.north = o.south + 3000;
    o.dem = dir.path("ridge.tif");
    o.resampling = vorrask::Resampling::Nearest;
    o.resolution = 40;
    o.has_nodata = true;
    o.nodata = kNodata;
    o.occlusion = vorrask::Occlusion::Mask;
    // The three runs differ in the occlusion mode alone, so their rasters share one grid of 75 x
    // 75 pixels and can be compared by index.
    const vorrask::OrthoReport masked =
        vorrask::orthorectify(dir.path("image.tif"), dir.path("mask.tif"), o);
    o.occlusion = vorrask::Occlusion::Fill;
    const vorrask::OrthoReport filled =
        vorrask::orthorectify(dir.path("image.tif"), dir.path("fill.tif"), o);
    o.occlusion = vorrask::Occlusion::None;
    vorrask::orthorectify(dir.path("image.tif"), dir.path("plain.tif"), o);
    EXPECT_EQ(masked.occluded, filled.occluded);
    EXPECT_GT(masked.occluded, 0.01 * masked.pixels);

    const orthotest::Raster mask = orthotest::read_raster(dir.path("mask.tif"));
    const orthotest::Raster plain = orthotest::read_raster(dir.path("plain.tif"));
    const orthotest::Raster fill = orthotest::read_raster(dir.path("fill.tif"));
    ASSERT_TRUE(mask.ok && plain.ok && fill.ok);
    // The fill keeps every value; its mask band marks the hidden pixels 0.
    EXPECT_TRUE(fill.values == plain.values);
    std::vector<unsigned char> band(plain.values.size());
    {
        GDALDatasetH ds = GDALOpen(dir.path("fill.tif").c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        // A mask stored with the dataset, not one that GDAL derives from the nodata value.
        ASSERT_EQ(GDALGetMaskFlags(GDALGetRasterBand(ds, 1)), GMF_PER_DATASET);
        ASSERT_EQ(
            GDALRasterIO(GDALGetMaskBand(GDALGetRasterBand(ds, 1)), GF_Read, 0, 0, fill.columns,
                         fill.rows, band.data(), fill.columns, fill.rows, GDT_Byte, 0, 0),
            CE_None);
        GDALClose(ds);
    }

    long seen = 0, agree = 0, hidden = 0;
    for (int r = 0; r < plain.rows; ++r)
        for (int c = 0; c < plain.columns; ++c) {
            const std::size_t k = static_cast<std::size_t>(r) * plain.columns + c;
            // Without this, a pixel empty for another reason, such as lying off the image, would
            // count as hidden in the mask raster below.
            if (plain.values[k] == kNodata) continue;
            // Half a pixel is added to reach the centre; the transform then turns the UTM position
            // into longitude and latitude in place.
            double lon = plain.gt[0] + (c + 0.5) * plain.gt[1],
                   lat = plain.gt[3] + (r + 0.5) * plain.gt[5];
            t->Transform(1, &lon, &lat);
            const double h = fixtures::scene_bilinear(scene, lon, lat);
            if (std::isnan(h)) continue;
            const bool walk = walk_hits_terrain(rpc, scene, lon, lat, h);
            const bool ours = mask.values[k] == kNodata;
            EXPECT_EQ(band[k] == 0, ours);
            ++seen;
            hidden += walk;
            agree += walk == ours;
        }
    // If nothing were hidden, a mask that marks nothing would agree everywhere, so a minimum of
    // hidden pixels is required.
    EXPECT_GT(hidden, 0.01 * seen);
    // Rays that graze the ridge's face within the walk's step may go either way.
    EXPECT_GE(agree, 0.99 * seen) << agree << " of " << seen << ", " << hidden << " hidden";
}

}  // namespace

#else
#include <gtest/gtest.h>
TEST(OrthoOcclusion, NeedsGdal) { GTEST_SKIP() << "built without the GDAL component"; }
#endif
