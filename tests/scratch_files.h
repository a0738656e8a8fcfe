// Files for tests that write them: whole-file reads and writes, a fresh
// directory removed with its object, and the id of a process that is
// certainly not running (the owner of what a killed run left behind).
#ifndef VORRASK_TESTS_SCRATCH_FILES_H
#define VORRASK_TESTS_SCRATCH_FILES_H

#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace testfiles {

// The whole file, or "" where it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory in the system's temporary folder, named PREFIX-XXXXXX
// and removed with everything in it when the object goes; its path is ""
// where none could be made.
class Dir {
public:
    explicit Dir(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        dir_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Dir() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    // The directory itself, or `name` inside it.
    std::string path(const std::string& name = "") const {
        return name.empty() ? dir_ : (std::filesystem::path(dir_) / name).string();
    }

private:
    std::string dir_;
};

// A child that has exited and been reaped: no process has its id now.
inline long finished_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

}  // namespace testfiles

#endif
