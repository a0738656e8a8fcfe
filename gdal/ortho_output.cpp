/*
 * Guards the output path, names a temporary file beside it and later swaps the finished file in.
 * The temporary shares the output's folder, so the rename stays within one file system and
 * replaces an old file in one step. Its name is a contract: temporary_beside writes the process id
 * into it and remove_stale_temporaries parses it back, so the pattern must change in both
 * together.
 */
#include "gdal/ortho_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "vorrask/error.hpp"

namespace vorrask::detail {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const std::string& output) {
    const fs::path parent = fs::path(output).parent_path();
    // A bare name such as out.tif has an empty parent, which stands for the current folder.
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

void check_output(const std::string& output, const std::vector<std::string>& inputs,
                  bool overwrite) {
    std::error_code ec;
    const fs::path folder = folder_of(output);
    if (!fs::is_directory(folder, ec))
        throw Error("output " + output + ": the folder " + folder.string() + " does not exist");
    const fs::file_status status = fs::status(output, ec);
    if (!fs::exists(status)) return;
    if (fs::is_directory(status)) throw Error("output " + output + ": is a directory");
    // Tested before overwrite, so that leave to overwrite does not extend to an input.
    for (const std::string& input : inputs) {
        std::error_code e;
        if (!input.empty() && fs::equivalent(output, input, e))
            throw Error("output " + output + ": is the input " + input +
                        " (the same file); an input is never written");
    }
    if (!overwrite)
        throw Error("output " + output + ": exists; not replaced unless overwriting is asked for");
}

void remove_stale_temporaries(const std::string& output) {
    const std::string prefix = "." + fs::path(output).filename().string() + ".vorrask-";
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(output), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // strtol stops at the hyphen after the id: .out.tif.vorrask-4321-0.tif gives 4321.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 only probes for the process. ESRCH means it is gone; another failure, such as
        // EPERM for another user's process, keeps the file.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

std::string temporary_beside(const std::string& output) {
    static std::atomic<unsigned> counter{0};
    const fs::path p(output);
    const fs::path folder = folder_of(output);
    return (folder / ("." + p.filename().string() + ".vorrask-" + std::to_string(getpid()) + "-" +
                      std::to_string(counter++) + ".tif"))
        .string();
}

void commit(const std::string& temporary, const std::string& output) {
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        // Taken before std::remove, which may change errno.
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw Error("output " + output + ": cannot rename the finished file into place: " + reason);
    }
    // Syncing the folder makes the rename itself durable. The output is already in place, so a
    // failure here is not reported.
    const int dir = ::open(folder_of(output).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace vorrask::detail
