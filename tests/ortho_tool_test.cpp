// vorrask ortho: what the command refuses (and that it then writes nothing
// and leaves its inputs alone), a full disk, a DEM that covers part of the
// footprint, several images into a folder, a cloud optimized GeoTIFF.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL && VORRASK_HAVE_TOOLS
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "full_disk.h"
#include "ortho_support.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
// Runs the ortho command on small scenes and checks its exit status, its messages and the files it
// leaves behind. The suite writes images and DEMs once into a scratch folder, and the tests share
// them while writing outputs under different names. Where two runs should agree, or an input
// should stay as it was, whole files are compared byte for byte.
constexpr int kSize = 100;

// Naming the class itself as the template argument gives this suite its own instantiation of the
// base, and so its own static members.
class OrthoTool : public tooltest::SuiteScratch<OrthoTool> {
protected:
    static void SetUpTestSuite() {
        make();
        const _rpc_2 rpc = orthotest::scaled_sample_rpc(kSize);
        // The chain stops at the first file that fails. second.tif repeats image.tif, west.tif
        // ends at the RPC's central longitude, and raised.tif is dem.tif with 100 m added to its
        // heights.
        ok_ = orthotest::write_index_image(s().path("image.tif"), kSize, rpc) &&
              orthotest::write_index_image(s().path("second.tif"), kSize, rpc) &&
              orthotest::write_relief_dem(s().path("dem.tif"), rpc, 0.001) &&
              orthotest::write_relief_dem(s().path("west.tif"), rpc, 0.001, rpc.LONG_OFF) &&
              orthotest::write_relief_dem(s().path("raised.tif"), rpc, 0.001, NAN, 100);
        // A raster without RPC metadata.
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), s().path("plain.tif").c_str(),
                                     10, 10, 1, GDT_Byte, nullptr);
        ok_ = ok_ && ds;
        if (ds) GDALClose(ds);
        // The target is relative, so it resolves from the link's own folder to the dem.tif beside
        // it.
        fs::create_symlink("dem.tif", s().path("dem_link.tif"));
        tooltest::write_file(s().path("taken.tif"), "an earlier file");
    }
    void SetUp() override { ASSERT_TRUE(ok_); }

    // Files whose name starts with `prefix` in the scratch folder, hidden
    // ones too (a temporary left behind).
    static int files_named(const std::string& prefix) {
        int n = 0;
        // rfind with position 0 can match only at the start of the name. For "out.tif" this counts
        // both out.tif and a hidden name such as .out.tif.vorrask-12-0.tif.
        for (const auto& e : fs::directory_iterator(s().path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0 ||
                e.path().filename().string().rfind("." + prefix, 0) == 0)
                ++n;
        return n;
    }
    static inline bool ok_ = false;
};

TEST_F(OrthoTool, RefusesWithAClearMessageAndWritesNothing) {
    const std::string image = tooltest::read_file(s().path("image.tif"));
    const std::string dem = tooltest::read_file(s().path("dem.tif"));
    struct Case {
        const char* args;
        int status;
        const char* message;
    };
    // Status 2 goes with arguments that are wrong in themselves, such as three bounds or two
    // sources of height; status 1 with a run that fails over its files or its CRS. The two "is the
    // input" cases pass --overwrite, so an existing output is not the reason for refusal, and one
    // reaches the DEM through a link, which comparing path texts would miss.
    const Case cases[] = {
        {"image.tif --height 830 --out out.tif --crs EPSG:999999", 1, "PROJ does not know it"},
        {"plain.tif --height 830 --out out.tif", 1, "plain.tif"},
        {"image.tif --height 830 --out absent/out.tif", 1, "does not exist"},
        {"image.tif --dem dem.tif --out image.tif --overwrite", 1, "is the input"},
        {"image.tif --dem dem.tif --out dem_link.tif --overwrite", 1, "is the input"},
        {"image.tif --dem dem.tif --out taken.tif", 1, "exists"},
        {"image.tif --dem dem.tif --height 3 --out out.tif", 2, "one of --dem"},
        {"image.tif --height 830 --occlusion mask --out out.tif", 2, "needs --dem"},
        {"image.tif --height 830 --bounds 1 2 3 --out out.tif", 2, "four numbers"},
        {"image.tif --height 830 --resampling lanczos --out out.tif", 2,
         "nearest, bilinear or cubic"},
        {"image.tif second.tif --height 830 --out out.tif", 2, "--out-dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const tooltest::Result r = s().run(std::string("ortho ") + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(files_named("out.tif"), 0);
    }
    EXPECT_EQ(tooltest::read_file(s().path("image.tif")), image);
    EXPECT_EQ(tooltest::read_file(s().path("dem.tif")), dem);
    EXPECT_EQ(tooltest::read_file(s().path("taken.tif")), "an earlier file");
    EXPECT_TRUE(fs::is_symlink(s().path("dem_link.tif")));
}

TEST_F(OrthoTool, RemovesWhatAKilledRunLeftAndKeepsOthersFiles) {
    // The temporary's name carries a process id. One id here belongs to a process that has ended,
    // the other to this test, which is alive during the run; that difference decides which file
    // the command removes.
    const std::string killed =
        s().path(".stale.tif.vorrask-" + std::to_string(testfiles::finished_pid()) + "-0.tif");
    const std::string running =
        s().path(".stale.tif.vorrask-" + std::to_string(getpid()) + "-7.tif");
    tooltest::write_file(killed, "half a file");
    tooltest::write_file(running, "another run's file");
    ASSERT_EQ(s().run("ortho image.tif --height 830 --out stale.tif --quiet").status, 0);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(s().path("stale.tif")));
    // The folder is shared by the suite, so the file that the command rightly kept is cleared
    // here.
    fs::remove(running);
}

TEST_F(OrthoTool, AFullDiskLeavesNothingUnderTheOutputsName) {
    const testfiles::FullDisk disk(s().path("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    // The disk has to be full before the command starts, so that writing the output is what fails.
    disk.fill();
    const tooltest::Result r = s().run("ortho image.tif --dem dem.tif --out disk/out.tif --quiet");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("disk/out.tif"), std::string::npos) << r.err;
    // Neither the output nor a temporary of it: only the filler remains.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(disk.path("")))
        if (e.path().filename() != "filler") left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    // With the space back, the same run writes the file.
    disk.empty();
    EXPECT_EQ(s().run("ortho image.tif --dem dem.tif --out disk/out.tif --quiet").status, 0);
    EXPECT_TRUE(fs::exists(disk.path("out.tif")));
}

TEST_F(OrthoTool, SaysHowMuchOfTheFootprintTheDemMisses) {
    // west.tif ends at the image's central longitude: about half is missing.
    const tooltest::Result r =
        s().run("ortho image.tif --dem west.tif --out half.tif --nodata 65535 --overwrite");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.err.find("the DEM does not cover ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The searched text is 23 characters long, so the number starts at + 23; stod stops at the
    // first character that is not part of it.
    const double share = std::stod(r.err.substr(at + 23));
    EXPECT_GT(share, 35);
    EXPECT_LT(share, 65);
    const orthotest::Raster out = orthotest::read_raster(s().path("half.tif"));
    ASSERT_TRUE(out.ok);
    long east_filled = 0, west_filled = 0;
    // east_filled counts only the last third: with 90 columns, those from 61 on. The middle third,
    // where the DEM ends, is counted as west, so the exact place of the edge does not matter.
    // Source values go up to 99 * 100 + 99 = 9999, well clear of the nodata value 65535.
    for (int j = 0; j < out.rows; ++j)
        for (int i = 0; i < out.columns; ++i)
            if (out.values[static_cast<std::size_t>(j) * out.columns + i] != 65535)
                ++(i < out.columns / 3       ? west_filled
                   : i > 2 * out.columns / 3 ? east_filled
                                             : west_filled);
    EXPECT_GT(west_filled, 0);
    EXPECT_EQ(east_filled, 0);
}

TEST_F(OrthoTool, AGeoidOffsetRaisesTheHeightsAsTheDemItselfWould) {
    // dem.tif's heights + 100 m by --geoid-offset, and raised.tif's own.
    ASSERT_EQ(
        s().run("ortho image.tif --dem dem.tif --geoid-offset 100 --out offset.tif --overwrite")
            .status,
        0);
    ASSERT_EQ(s().run("ortho image.tif --dem raised.tif --out raised_ortho.tif --overwrite --quiet")
                  .status,
              0);
    // A third run without the offset shows that 100 m does change the output; otherwise equal
    // files could just mean that heights had no effect.
    ASSERT_EQ(s().run("ortho image.tif --dem dem.tif --out low.tif --overwrite --quiet").status, 0);
    const std::string offset = tooltest::read_file(s().path("offset.tif"));
    // Byte equality also requires that the output does not record the DEM's name or the offset:
    // storing either would break this test.
    EXPECT_EQ(offset, tooltest::read_file(s().path("raised_ortho.tif")));
    EXPECT_NE(offset, tooltest::read_file(s().path("low.tif")));
}

TEST_F(OrthoTool, SeveralImagesIntoAFolderAndACloudOptimizedGeoTiff) {
    fs::create_directory(s().path("maps"));
    const tooltest::Result r =
        s().run("ortho image.tif second.tif --dem dem.tif --out-dir maps --cog --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* name : {"maps/image.tif", "maps/second.tif"}) {
        SCOPED_TRACE(name);
        GDALDatasetH ds = GDALOpen(s().path(name).c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        // GDAL reports LAYOUT=COG for a cloud optimized file, while an ordinary GeoTIFF has no
        // such item and the call returns null.
        const char* layout = GDALGetMetadataItem(ds, "LAYOUT", "IMAGE_STRUCTURE");
        EXPECT_STREQ(layout ? layout : "", "COG");
        EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(ds, 1)), GDT_UInt16);
        GDALClose(ds);
    }
    // Both inputs hold the same pixels and RPC, so a difference would mean that something carried
    // over from the first image to the second.
    EXPECT_EQ(tooltest::read_file(s().path("maps/image.tif")),
              tooltest::read_file(s().path("maps/second.tif")));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(s().path("maps"))) (void)e, ++entries;
    EXPECT_EQ(entries, 2);  // no temporary left
}

}  // namespace

#else
#include <gtest/gtest.h>
TEST(OrthoTool, NeedsTheCommandAndGdal) {
    GTEST_SKIP() << "built without the vorrask command or the GDAL component";
}
#endif
