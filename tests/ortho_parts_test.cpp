// An orthoimage computed as bands of rows of tiles in separate runs and put
// together: the same file as one run; parts that do not make the output are
// refused, naming the part.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ortho_support.h"
#include "scratch_files.h"
#include "vorrask/error.hpp"
#include "vorrask/ortho.hpp"

namespace {

// Orthorectifies one small scene in a single run and again as bands of tile rows that a further
// run joins through the parts option, then compares the two files byte for byte. The suite writes
// the image and the DEM once into a scratch folder that the tests share. A second test offers sets
// of bands that leave a gap, overlap, lie on another grid or cannot be read, and expects an error
// and no output.
constexpr int kSize = 120;

class OrthoParts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testfiles::Dir("vorrask-ortho-parts");
        const _rpc_2 rpc = orthotest::scaled_sample_rpc(kSize);
        // path() goes through dir_, so the folder has to be made first. Image and DEM come from
        // the same RPC, which puts the relief under the image.
        ok_ = orthotest::write_index_image(path("image.tif"), kSize, rpc) &&
              orthotest::write_relief_dem(path("dem.tif"), rpc);
    }
    static void TearDownTestSuite() { delete dir_; }
    // The suite set-up only records whether it succeeded; asserting here makes each test fail at
    // its start instead of running on a missing scene.
    void SetUp() override { ASSERT_TRUE(ok_) << "the scene could not be written"; }
    static std::string path(const std::string& name) { return dir_->path(name); }

    static vorrask::OrthoOptions options() {
        vorrask::OrthoOptions o;
        o.dem = path("dem.tif");
        o.resolution = 20;  // tiles of 32 pixels, several rows of them
        o.occlusion = vorrask::Occlusion::Fill;
        o.overwrite = true;
        return o;
    }
    // 0, 0 asks for the whole output. The part names are rewritten into scratch paths, which is
    // why the vector is taken by value.
    static vorrask::OrthoReport run(const std::string& out, int first, int rows,
                                    std::vector<std::string> parts = {}) {
        vorrask::OrthoOptions o = options();
        o.first_tile_row = first, o.tile_rows = rows;
        for (std::string& p : parts) p = path(p);
        o.parts = parts;
        return vorrask::orthorectify(path("image.tif"), path(out), o);
    }

    static inline testfiles::Dir* dir_ = nullptr;
    static inline bool ok_ = false;
};

TEST_F(OrthoParts, BandsOfTilesPutTogetherAreTheFileOfOneRun) {
    vorrask::OrthoOptions plan = options();
    plan.plan = true;
    const vorrask::OrthoReport p =
        vorrask::orthorectify(path("image.tif"), path("never.tif"), plan);
    // Three rows are enough for three bands: cut2 is then 3 / 2 + 1 = 2, and the bands start at
    // rows 0, 1 and 2.
    ASSERT_GE(p.tile_rows, 3);
    EXPECT_FALSE(std::filesystem::exists(path("never.tif")));
    const vorrask::OrthoReport whole = run("whole.tif", 0, 0);
    EXPECT_EQ(whole.tile_rows, p.tile_rows);
    // Three bands, the last one asking for more rows than are left.
    const int cut1 = 1, cut2 = p.tile_rows / 2 + 1;
    std::size_t filled = 0;
    // The last band is written and listed first, so the join cannot rely on the order of its
    // parts.
    filled += run("a.tif", cut2, p.tile_rows).filled;
    filled += run("b.tif", 0, cut1).filled;
    filled += run("c.tif", cut1, cut2 - cut1).filled;
    EXPECT_EQ(filled, whole.filled);
    run("joined.tif", 0, 0, {"a.tif", "b.tif", "c.tif"});
    const std::string bytes = testfiles::read_file(path("whole.tif"));
    // Two unreadable or empty files would also compare equal below.
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_TRUE(bytes == testfiles::read_file(path("joined.tif")));
}

TEST_F(OrthoParts, PartsThatDoNotMakeTheOutputAreRefused) {
    vorrask::OrthoOptions plan = options();
    plan.plan = true;
    const int rows = vorrask::orthorectify(path("image.tif"), path("x.tif"), plan).tile_rows;
    run("top.tif", 0, 1);
    // Starting at row 1 and asking for all the rows is one more than are left.
    run("rest.tif", 1, rows);
    run("two.tif", 0, 2);
    vorrask::OrthoOptions coarse = options();
    coarse.resolution = 40;
    coarse.tile_rows = 1;
    vorrask::orthorectify(path("image.tif"), path("coarse.tif"), coarse);
    struct Case {
        std::vector<std::string> parts;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{{{"top.tif"}, "none holds row 1 of tiles"},
                                           {{"two.tif", "rest.tif"}, "overlap those of"},
                                           {{"coarse.tif", "rest.tif"}, "coarse.tif: its"},
                                           {{"missing.tif"}, "missing.tif: GDAL cannot read"}}) {
        SCOPED_TRACE(c.message);
        try {
            run("refused.tif", 0, 0, c.parts);
            ADD_FAILURE() << "no error";
        } catch (const vorrask::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(path("refused.tif")));
    }
    // Valid first rows run from 0 to rows - 1; these are the nearest values outside.
    for (int first : {-1, rows}) {
        EXPECT_THROW(run("bad.tif", first, 1), vorrask::Error);
        EXPECT_FALSE(std::filesystem::exists(path("bad.tif")));
    }
}

}  // namespace

#else
#include <gtest/gtest.h>
TEST(OrthoParts, NeedsGdal) { GTEST_SKIP() << "built without the GDAL component"; }
#endif
