// Runs the vorrask command in a scratch directory and captures what it
// writes, for the end-to-end tests of the command.
#ifndef VORRASK_TESTS_TOOL_PROCESS_H
#define VORRASK_TESTS_TOOL_PROCESS_H

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tooltest {

struct Result {
    int status = -1;  // exit status
    std::string out, err;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory that is removed with the object.
class Scratch {
public:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorrask-tool-XXXXXX").string();
        dir_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name = "") const {
        return name.empty() ? dir_ : (std::filesystem::path(dir_) / name).string();
    }
    // Runs "vorrask ARGS" in the directory with `input` on standard input.
    Result run(const std::string& args, const std::string& input = "") const {
        write_file(path(".stdin"), input);
        const std::string command = "cd '" + dir_ + "' && '" + std::string(VORRASK_TOOL) + "' " +
                                    args + " < .stdin > .stdout 2> .stderr";
        const int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read_file(path(".stdout"));
        r.err = read_file(path(".stderr"));
        return r;
    }

private:
    std::string dir_;
};

}  // namespace tooltest

#endif
