// RPC files that are streams: a FIFO, or standard input through
// /dev/stdin, can be read only once, and a second open of a FIFO waits for
// a writer that never comes. Each run has a time limit, so that a command
// that waits fails the test instead of hanging it.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fixtures/realistic_rpc.h"
#include "rfm/rpc_file.h"
#include "tool_process.h"
#include "vorrask/rpc_model.hpp"

namespace {

using tooltest::Result;
using tooltest::Scratch;

// Shell text that writes `file` into the FIFO `fifo` in the background,
// giving up after the time limit where nothing opens the FIFO to read.
std::string feed(const std::string& file, const std::string& fifo) {
    return "{ timeout 10 sh -c 'cat " + file + " > " + fifo + "' & } ; timeout 10";
}

TEST(ToolRpcFromPipe, EveryContainerIsReadOnceFromAFifoOrStandardInput) {
    Scratch s;
    vorrask::RpcModel m;
    m.rpc = fixtures::forward_view();
    tooltest::write_file(s.path("key_rpc.txt"), vorrask::format_rpc(m, vorrask::RpcFormat::RpcText));
    tooltest::write_file(s.path("own.rpc"), vorrask::detail::format_rpc_text(m.rpc));
    tooltest::write_file(s.path("image.RPB"), vorrask::format_rpc(m, vorrask::RpcFormat::Rpb));
    tooltest::write_file(s.path("points.txt"), "108.95 34.25 500\n108.97 34.26 620\n");
    for (const char* file : {"key_rpc.txt", "own.rpc", "image.RPB"}) {
        SCOPED_TRACE(file);
        const Result info_file = s.run(std::string("info ") + file);
        const Result project_file = s.run(std::string("project ") + file + " --in points.txt");
        ASSERT_EQ(info_file.status, 0) << info_file.err;
        ASSERT_EQ(project_file.status, 0) << project_file.err;
        const std::string report = info_file.out.substr(info_file.out.find('\n'));  // after "RPC file: NAME"
        const struct {
            const char* name;
            std::string args, input;
            bool project;
        } runs[] = {{"info FIFO", "info fifo", ".stdin", false},
                    {"info /dev/stdin", "info /dev/stdin", "fifo", false},
                    {"project FIFO", "project fifo --in points.txt", ".stdin", true}};
        for (const auto& run : runs) {
            SCOPED_TRACE(run.name);
            ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0644), 0);
            const Result r = s.shell(feed(file, "fifo"), run.args, run.input);
            EXPECT_EQ(r.status, 0) << r.err;
            if (run.project) {
                EXPECT_EQ(r.out, project_file.out);
            } else {
                const std::size_t line_end = r.out.find('\n');
                EXPECT_EQ(line_end == std::string::npos ? r.out : r.out.substr(line_end), report);
            }
            std::remove(s.path("fifo").c_str());
        }
    }
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolRpcFromPipe, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif
