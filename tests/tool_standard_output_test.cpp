// intersect, adjust and simulate when standard output cannot be written: a
// full device (a node like /dev/full made here) or a closed descriptor.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "tool_process.h"

namespace {

using tooltest::read_file;
using tooltest::Result;

class ToolStandardOutput : public tooltest::SuiteScratch<ToolStandardOutput> {
protected:
    static void SetUpTestSuite() {
        make();
        // 400 points: the intersections' output is larger than a stream buffer.
        const Result r = s().run("simulate --images 2 --points 400 --seed 3 --out blk");
        ASSERT_EQ(r.status, 0) << r.err;
        full_ = mknod(s().path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    }
    static bool full_;
};
bool ToolStandardOutput::full_ = false;

const struct {
    const char* args;
    const char* lost;
} kCommands[] = {
    {"intersect blk/image0.rpc blk/image1.rpc --points blk/block.csv", "the intersected points"},
    {"adjust --model shift blk/image0.rpc blk/image1.rpc --points blk/block.csv --out res",
     "the summary (it is in res/summary.txt)"},
    {"simulate --images 2 --points 20 --out sim", "the summary"},
};

TEST_F(ToolStandardOutput, AFullDeviceFailsTheCommandWithAMessage) {
    if (!full_) GTEST_SKIP() << "device nodes cannot be made here";
    for (const auto& c : kCommands) {
        SCOPED_TRACE(c.args);
        const Result r = s().shell("", c.args, "/dev/null", "> full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("vorrask: standard output: cannot write ") + c.lost +
                             ": No space left on device\n");
    }
}

TEST_F(ToolStandardOutput, AClosedDescriptorFailsTheCommandWithAMessage) {
    for (const auto& c : kCommands) {
        SCOPED_TRACE(c.args);
        const Result r = s().shell("", c.args, "/dev/null", ">&-");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("vorrask: standard output: cannot write ") + c.lost +
                             ": Bad file descriptor\n");
    }
    // Still whole where it can be written.
    const Result ok = s().shell("", kCommands[0].args, "/dev/null", "> out.txt");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_GT(read_file(s().path("out.txt")).size(), 16384u);  // beyond a buffer
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolStandardOutput, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif
