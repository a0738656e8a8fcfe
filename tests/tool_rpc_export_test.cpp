// vorrask info, export, --format and adjust --export-format, end to end:
// what the files hold afterwards, read back through the library.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "tool_process.h"
#include "vorrask/rpc_model.hpp"

namespace {

using tooltest::Result;
using tooltest::Scratch;

// Corrections of the size block adjustments produce.
void set_affine(_rpc_2* r) {
    // The linear terms matter here: a correction of constants alone folds exactly into the
    // offsets, while these make export refit the numerators and report an error.
    r->CS0 = -31.4, r->CSS = 1.9e-4, r->CSL = -1.1e-4;
    r->CL0 = 27.2, r->CLS = 0.8e-4, r->CLL = -1.3e-4;
}

// Largest distance between two records' projections over the validity box.
double worst_distance(const _rpc_2& a, const _rpc_2& b) {
    CLASS_RFM rfm;
    double worst = 0;
    for (int i = 0; i <= 6; ++i)
        for (int j = 0; j <= 6; ++j)
            for (int k = 0; k <= 3; ++k) {
                // The grid spans the box of the first record only, so the order of arguments
                // matters. Longitude and latitude take seven values, i / 3.0 - 1 giving -1 for i =
                // 0, 0 for 3 and 1 for 6; height takes four, -1, -1/3, 1/3 and 1.
                const double lon = a.LONG_OFF + a.LONG_SCALE * (i / 3.0 - 1);
                const double lat = a.LAT_OFF + a.LAT_SCALE * (j / 3.0 - 1);
                const double h = a.HEIGHT_OFF + a.HEIGHT_SCALE * (k / 1.5 - 1);
                double sa, la, sb, lb;
                // Both records project the same ground point, so a difference comes from the
                // models alone; the outputs precede the ground coordinates in the argument list.
                rfm.BackProjectionRMF(a, &sa, &la, lon, lat, h);
                rfm.BackProjectionRMF(b, &sb, &lb, lon, lat, h);
                worst = std::max(worst, std::hypot(sa - sb, la - lb));
            }
    return worst;
}

// The "max X px" figure of a fold summary line.
double reported_max(const std::string& err) {
    const size_t at = err.find("error max ");
    // The searched text is 10 characters long, so at + 10 is where the figure starts, and atof
    // stops at the unit after it. Without a summary line the result is HUGE_VAL, which fails the
    // caller's upper bound instead of passing as a zero error.
    return at == std::string::npos ? HUGE_VAL : std::atof(err.c_str() + at + 10);
}

// The scratch directory is a plain member, so each test gets its own, holding a fresh c.rpc, and
// files one test writes cannot reach another. Tests compare what the command makes of c.rpc with
// the record in corrected.
class ToolExport : public testing::Test {
protected:
    void SetUp() override {
        corrected = fixtures::forward_view();
        set_affine(&corrected);
        ASSERT_EQ(CLASS_RFM().WriteRPCParameters(scratch.path("c.rpc").c_str(), corrected), 1);
        // Reading the file back replaces the record in memory with what c.rpc really holds, so
        // later exact comparisons do not depend on how the writer rounds its numbers. A failed
        // ASSERT in SetUp keeps the test body from running.
        ASSERT_EQ(CLASS_RFM().ReadRPCParameters(scratch.path("c.rpc").c_str(), &corrected), 1);
    }
    Scratch scratch;
    _rpc_2 corrected;
};

TEST_F(ToolExport, InfoShowsWhatWasRead) {
    const Result r = scratch.run("info c.rpc");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* want : {"Format: vorrask\n", "Pixel convention: ", "RPC Metadata:\n",
                             "  LINE_OFF=", "  SAMP_NUM_COEFF=", "ERR_BIAS=not given",
                             "Validity box", "CS0=-31.4 "})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    const std::string vendor = fixtures::rpc_sample("geoeye_paris_rpc.txt");
    // An empty path means the sample is not available; the test then ends here and passes on the
    // checks above.
    if (vendor.empty()) return;
    const Result v = scratch.run("info '" + vendor + "'");
    ASSERT_EQ(v.status, 0) << v.err;
    for (const char* want : {"Format: rpc-txt\n", "LINE_OFF=3754\n", "ERR_BIAS=4.98 m",
                             "Correction: none"})
        EXPECT_NE(v.out.find(want), std::string::npos) << want << "\n" << v.out;
}

TEST_F(ToolExport, ExportedModelsProjectAsTheCorrectedModelWithinTheFoldError) {
    for (const char* format : {"rpc-txt", "rpb", "vorrask"}) {
        SCOPED_TRACE(format);
        const std::string out = std::string("folded.") + format;
        const Result r = scratch.run("export c.rpc --format " + std::string(format) + " --out " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("correction folded by refitting the numerators"), std::string::npos)
            << r.err;
        const double reported = reported_max(r.err);
        EXPECT_LT(reported, 1e-3) << r.err;
        // No format is passed, so the reader has to recognise each container by itself.
        const vorrask::RpcModel back = vorrask::read_rpc(scratch.path(out));
        // The correction must be gone from the file, not only folded: left in place, it would be
        // applied a second time on top of the refitted numerators.
        EXPECT_EQ(back.rpc.CS0, 0);
        EXPECT_EQ(back.rpc.CLS, 0);
        // The command's own figure is the bound: a reported maximum of 2e-4 px allows 3e-4 px on
        // this grid. The added 1e-9 leaves room for rounding when the report is close to zero.
        EXPECT_LE(worst_distance(corrected, back.rpc), reported * 1.5 + 1e-9);
    }
}

TEST_F(ToolExport, ShiftsFoldExactlyAndCorrectionsCanBeKept) {
    _rpc_2 shifted = fixtures::realistic_rpc();
    // With only the constant terms set, folding needs no refit: the sample shift adds to SAMP_OFF
    // and the line shift to LINE_OFF, which the exact comparisons below rely on.
    shifted.CS0 = 12.25, shifted.CL0 = -7.5;
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(scratch.path("s.rpc").c_str(), shifted), 1);
    Result r = scratch.run("export s.rpc --format rpc-txt --out s_RPC.TXT");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("folded exactly"), std::string::npos) << r.err;
    const vorrask::RpcModel back = vorrask::read_rpc(scratch.path("s_RPC.TXT"));
    EXPECT_EQ(back.rpc.SAMP_OFF, shifted.SAMP_OFF + 12.25);
    EXPECT_EQ(back.rpc.LINE_OFF, shifted.LINE_OFF - 7.5);

    r = scratch.run("export c.rpc --format vorrask --keep-correction --out kept.rpc");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vorrask::read_rpc(scratch.path("kept.rpc")).rpc.CSL, corrected.CSL);
}

TEST_F(ToolExport, ExportNeverOverwritesItsInput) {
    const std::string before = tooltest::read_file(scratch.path("c.rpc"));
    // A symbolic link's relative target resolves from the link's own directory, so the bare name
    // is enough here; link() resolves against the process's working directory and needs both full
    // paths.
    ASSERT_EQ(symlink("c.rpc", scratch.path("link.rpc").c_str()), 0);
    ASSERT_EQ(link(scratch.path("c.rpc").c_str(), scratch.path("hard.rpc").c_str()), 0);
    // Four ways to reach one file. Comparing names would catch only the first, and resolving paths
    // still misses the hard link, which is a second name for the same file.
    for (const char* out : {"c.rpc", "./c.rpc", "link.rpc", "hard.rpc"}) {
        const Result r = scratch.run("export c.rpc --format vorrask --out " + std::string(out));
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_NE(r.err.find("never overwrites its input"), std::string::npos) << r.err;
    }
    // The exit status alone would not show a file that was truncated before the refusal.
    EXPECT_EQ(tooltest::read_file(scratch.path("c.rpc")), before);
}

TEST_F(ToolExport, BadOptionsAreUsageErrorsAndWriteNothing) {
    // Each row pairs a command line with a part of its message. The file p.csv is not created, so
    // the adjust row also needs its option to be refused before the points are read.
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"export c.rpc --format png --out x", "--format \"png\": expected rpc-txt, rpb or vorrask"},
        {"export c.rpc --format rpc-txt", "--out is required"},
        {"export c.rpc --format rpb --keep-correction --out x", "--keep-correction: only the vorrask"},
        {"export c.rpc --format rpb --out x --input-format tiff", "--input-format \"tiff\": expected"},
        {"info c.rpc --format raw", "--format \"raw\": expected vorrask, rpc-txt"},
        {"project c.rpc --format nope", "--format \"nope\": expected"},
        {"adjust --model shift c.rpc --points p.csv --out o --export-format vorrask",
         "--export-format \"vorrask\": expected rpc-txt, rpb"},
    };
    for (const Case& c : cases) {
        const Result r = scratch.run(c.args, "");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // x and o are the outputs named in the rows above; neither may exist after a refusal.
    EXPECT_FALSE(std::filesystem::exists(scratch.path("x")));
    EXPECT_FALSE(std::filesystem::exists(scratch.path("o")));
}

TEST_F(ToolExport, FormatForcesTheReader) {
    // The right container forced reads; another one is refused by its reader.
    Result r = scratch.run("project c.rpc --format vorrask", "108.95 34.25 500\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = scratch.run("project c.rpc --format rpb", "108.95 34.25 500\n");
    // The option itself is valid and the file is what fails, hence status 1 and not the 2 of a
    // usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("c.rpc"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Detected from the content, not the name.
    ASSERT_EQ(scratch.run("export c.rpc --format rpc-txt --out model.rpb").status, 0);
    r = scratch.run("info model.rpb");
    EXPECT_NE(r.out.find("Format: rpc-txt"), std::string::npos) << r.out << r.err;
}

TEST_F(ToolExport, AdjustAlsoWritesPlainRpcFilesForGdal) {
    const std::string block = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block";
    std::string images;
    for (int i = 0; i < 4; ++i) images += " '" + block + "/image" + std::to_string(i) + ".rpc'";
    const Result r = scratch.run("adjust --quiet --model affine" + images + " --points '" + block +
                                 "/block.csv' --out out --export-format rpc-txt");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 4; ++i) {
        const std::string n = "image" + std::to_string(i);
        SCOPED_TRACE(n);
        const vorrask::RpcModel adjusted = vorrask::read_rpc(scratch.path("out/" + n + ".rpc"));
        const vorrask::RpcModel plain = vorrask::read_rpc(scratch.path("out/" + n + "_RPC.TXT"));
        EXPECT_EQ(plain.format, vorrask::RpcFormat::RpcText);
        EXPECT_EQ(plain.rpc.CS0, 0);
        // A zero correction would make the comparison below pass without testing the fold.
        EXPECT_NE(adjusted.rpc.CS0, 0);
        EXPECT_LT(worst_distance(adjusted.rpc, plain.rpc), 1e-3);
        EXPECT_NE(r.err.find(n + "_RPC.TXT: correction folded"), std::string::npos) << r.err;
    }
}

TEST_F(ToolExport, NewCommandsHaveHelpAndAreListed) {
    for (const char* cmd : {"info", "export"}) {
        const Result r = scratch.run(std::string(cmd) + " --help");
        EXPECT_EQ(r.status, 0) << cmd;
        // rfind with position 0 matches only at the start of the text, so the help must begin with
        // its usage line.
        EXPECT_EQ(r.out.rfind(std::string("usage: vorrask ") + cmd, 0), 0u) << r.out;
    }
    // export is not in this list: its --format chooses the container it writes, and --input-format
    // the one it reads.
    for (const char* cmd : {"project", "locate", "intersect", "adjust", "info"})
        EXPECT_NE(scratch.run(std::string(cmd) + " --help").out.find("--format NAME"),
                  std::string::npos)
            << cmd;
    const Result r = scratch.run("--help");
    EXPECT_NE(r.out.find("  info "), std::string::npos);
    EXPECT_NE(r.out.find("  export "), std::string::npos);
}

// Inputs in GDAL's own naming: the corrected models (the project's layout)
// are named for their images with .rpc, never with a vendor container's
// name, and the plain files take GDAL's sidecar names beside them.
TEST_F(ToolExport, ExportedNamesNeverTakeACorrectedFilesName) {
    const std::string block = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block";
    std::string points = tooltest::read_file(block + "/block.csv"), images;
    for (int i = 0; i < 4; ++i) {
        const std::string from = "image" + std::to_string(i) + ".rpc";
        const std::string to = "scene" + std::to_string(i) + "_RPC.TXT";
        ASSERT_EQ(scratch.run("export '" + block + "/" + from + "' --format rpc-txt --out " + to).status, 0);
        // The point file refers to images by file name, so image0.rpc becomes scene0_RPC.TXT there
        // too. Only the first occurrence is replaced, and a name that is not found makes replace
        // throw std::out_of_range.
        points.replace(points.find(from), from.size(), to);
        images += " " + to;
    }
    tooltest::write_file(scratch.path("block.csv"), points);
    const Result r = scratch.run("adjust --quiet --model shift" + images +
                                 " --points block.csv --out out --export-format rpc-txt");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 4; ++i) {
        // The plain export of scene0_RPC.TXT has the same name as its input, so a corrected model
        // that kept the input's name would collide with it in out; it goes to scene0.rpc instead.
        const std::string scene = "out/scene" + std::to_string(i);
        EXPECT_EQ(vorrask::read_rpc(scratch.path(scene + ".rpc")).format, vorrask::RpcFormat::Vorrask);
        EXPECT_EQ(vorrask::read_rpc(scratch.path(scene + "_RPC.TXT")).format,
                  vorrask::RpcFormat::RpcText);
    }
}

// A build without the GDAL component says what it lacks when given a raster.
TEST_F(ToolExport, BuildWithoutGdalNamesWhatARasterNeeds) {
#if VORRASK_HAVE_GDAL
    GTEST_SKIP() << "this build has the GDAL component, which reads rasters";
#else
    // The explicit length 4 keeps the zero byte that ends the TIFF signature; built from the
    // literal alone, the string would stop after three characters.
    tooltest::write_file(scratch.path("image.tif"), std::string("II*\0", 4) + std::string(60, '\0'));
    Result r = scratch.run("info image.tif");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("image.tif: this looks like a TIFF raster; reading RPC models from "
                         "rasters needs GDAL"),
              std::string::npos)
        << r.err;
    // Asking for the gdal reader is refused as a usage error, status 2, whereas the raster above
    // was a file that could not be read, status 1.
    r = scratch.run("project c.rpc --format gdal", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("built without GDAL"), std::string::npos) << r.err;
#endif
}

}  // namespace

#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolExport, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif
