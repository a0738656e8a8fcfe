// Runs the vorrask command in a scratch directory and captures what it
// writes, for the end-to-end tests of the command.
#ifndef VORRASK_TESTS_TOOL_PROCESS_H
#define VORRASK_TESTS_TOOL_PROCESS_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "scratch_files.h"

namespace tooltest {

// The command's path; empty in a build without the command, whose tests
// that run it report skipped (VORRASK_HAVE_TOOLS, vorrask/config.hpp).
#ifdef VORRASK_TOOL
constexpr const char* kTool = VORRASK_TOOL;
#else
constexpr const char* kTool = "";
#endif

using testfiles::read_file;
using testfiles::write_file;

struct Result {
    int status = -1;  // exit status
    std::string out, err;
};

// A fresh directory that is removed with the object.
class Scratch : public testfiles::Dir {
public:
    Scratch() : Dir("vorrask-tool") {}

    // Runs "vorrask ARGS" in the directory with `input` on standard input.
    Result run(const std::string& args, const std::string& input = "") const {
        write_file(path(".stdin"), input);
        return shell("", args, ".stdin");
    }
    // Runs "ENV vorrask ARGS < INPUT_FILE REDIRECT 2> .stderr" in the
    // directory. ENV is shell text put before the command (variables, or a
    // command and "&&"); REDIRECT sends standard output somewhere other than
    // .stdout, and then `out` is empty.
    Result shell(const std::string& env, const std::string& args, const std::string& input_file,
                 const std::string& redirect = "> .stdout") const {
        std::remove(path(".stdout").c_str());  // nothing of an earlier run
        const std::string command = "cd '" + path() + "' && " + env + " '" + std::string(kTool) +
                                    "' " + args + " < " + input_file + " " + redirect + " 2> .stderr";
        const int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read_file(path(".stdout"));
        r.err = read_file(path(".stderr"));
        return r;
    }
};

// The fixture of a suite whose tests share one scratch directory, made
// before the first test (the suite's SetUpTestSuite calls make() and fills
// it) and removed after the last.
template <class Suite>
class SuiteScratch : public testing::Test {
protected:
    static void make() { scratch_ = std::make_unique<Scratch>(); }
    static void TearDownTestSuite() { scratch_.reset(); }
    static const Scratch& s() { return *scratch_; }

private:
    static inline std::unique_ptr<Scratch> scratch_;
};

}  // namespace tooltest

#endif
