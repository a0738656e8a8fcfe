// The --out directory of adjust, simulate and demo: never an input of the
// run, replaced only when the same command wrote it, written through a
// link, and free of the staging directories of killed runs.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tooltest::read_file;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::write_file;

// Every file below dir with its content, to see that nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().lexically_relative(dir).string()] = read_file(e.path());
    return files;
}

class ToolOutputDir : public tooltest::SuiteScratch<ToolOutputDir> {
protected:
    static void SetUpTestSuite() {
        make();
        const Result r = s().run("simulate --images 2 --points 40 --seed 3 --out blk");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static Result adjust(const std::string& out, const std::string& images = "blk/image0.rpc blk/image1.rpc",
                         const std::string& points = "blk/block.csv") {
        return s().run("adjust --model shift " + images + " --points " + points + " --out " + out);
    }
};

TEST_F(ToolOutputDir, AFolderHoldingAnInputIsRefusedAndKeptAsItWas) {
    const auto before = snapshot(s().path("blk"));
    // The block's own folder (written by simulate), the folder above it, and
    // the same folder under another name.
    for (const char* out : {"blk", "blk/", ".", "./blk/../blk"}) {
        SCOPED_TRACE(out);
        const Result r = adjust(out);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("an input of this run"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(s().path("blk")), before);
    }
    // An input reached through a link inside the output folder.
    fs::create_directory(s().path("linked"));
    fs::create_symlink("../blk/block.csv", s().path("linked/block.csv"));
    const Result r = adjust("linked", "blk/image0.rpc blk/image1.rpc", "linked/block.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(fs::is_symlink(s().path("linked/block.csv")));
    EXPECT_EQ(snapshot(s().path("blk")), before);
    // A report file that is an input, by another name.
    const Result report = s().run("adjust --model shift blk/image0.rpc blk/image1.rpc --points blk/block.csv "
                                  "--out fine --report-json ./blk/../blk/block.csv");
    EXPECT_EQ(report.status, 2);
    EXPECT_NE(report.err.find("is blk/block.csv, an input of this run"), std::string::npos) << report.err;
    EXPECT_EQ(snapshot(s().path("blk")), before);
}

TEST_F(ToolOutputDir, OnlyWhatTheSameCommandWroteIsReplaced) {
    ASSERT_EQ(adjust("res").status, 0);
    const Result again = adjust("res");
    EXPECT_EQ(again.status, 0) << again.err;
    // Another command's folder and a folder with a file of the user's.
    const Result sim = s().run("simulate --images 2 --points 40 --seed 4 --out res");
    EXPECT_EQ(sim.status, 2);
    EXPECT_NE(sim.err.find("--out res: was written by vorrask adjust, not by vorrask simulate"),
              std::string::npos)
        << sim.err;
    write_file(s().path("res/notes.txt"), "mine");
    const Result added = adjust("res");
    EXPECT_EQ(added.status, 2);
    EXPECT_NE(added.err.find("holds \"notes.txt\", which vorrask adjust did not write"), std::string::npos)
        << added.err;
    EXPECT_EQ(read_file(s().path("res/notes.txt")), "mine");
    EXPECT_TRUE(fs::exists(s().path("res/summary.txt")));
}

TEST_F(ToolOutputDir, ALinkToAFolderIsWrittenThrough) {
    fs::create_directory(s().path("real"));
    fs::create_symlink("real", s().path("via"));
    fs::create_symlink("made_by_run", s().path("dangling"));
    for (int run = 0; run < 2; ++run) {  // the second replaces the first
        SCOPED_TRACE(run);
        const Result r = adjust("via");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(s().path("via")));
        EXPECT_TRUE(fs::exists(s().path("real/summary.txt")));
    }
    ASSERT_EQ(adjust("dangling").status, 0);
    EXPECT_TRUE(fs::is_symlink(s().path("dangling")));
    EXPECT_TRUE(fs::exists(s().path("made_by_run/summary.txt")));
}

TEST_F(ToolOutputDir, StagingFoldersOfKilledRunsAreRemoved) {
    Scratch t;
    const std::string dead = std::to_string(testfiles::finished_pid());
    const std::string live = std::to_string(getpid());
    // What killed runs leave: staging folders and folders moved aside, of
    // this scheme and of the earlier one (no pid, an old marker, 2 h old).
    const std::string stale[] = {".res.vorrask-" + dead + "-a1B2c3", ".res.old.vorrask-" + dead + "-Zz9Yy8",
                                 ".other.vorrask-" + dead + "-q0q0q0", ".res.tmp-k3k3k3"};
    const std::string kept[] = {".res.vorrask-" + live + "-l1l1l1",  // a run under way
                                ".res.tmp-u7u7u7",                   // earlier scheme, no marker
                                ".res.vorrask-" + dead + "-m4m4m4"}; // holds a file of the user's only
    for (const std::string& d : stale) {
        fs::create_directory(t.path(d));
        write_file(t.path(d + "/.vorrask-output"), "written by vorrask\n");
        write_file(t.path(d + "/points.csv"), "x");
    }
    fs::last_write_time(t.path(".res.tmp-k3k3k3"), fs::file_time_type::clock::now() - std::chrono::hours(2));
    for (const std::string& d : kept) {
        fs::create_directory(t.path(d));
        write_file(t.path(d + "/notes.txt"), "x");
    }
    write_file(t.path(".res.vorrask-" + live + "-l1l1l1/.vorrask-output"), "vorrask adjust\n");
    const Result r = t.run("simulate --images 2 --points 20 --seed 3 --out res");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& d : stale) EXPECT_FALSE(fs::exists(t.path(d))) << d;
    for (const std::string& d : kept) EXPECT_TRUE(fs::exists(t.path(d))) << d;
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolOutputDir, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif
