#include "output_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "cli.h"

namespace fs = std::filesystem;

namespace vtool {

namespace {
// Marks a directory as written by this tool, so that it may be replaced.
const char kMarker[] = ".vorrask-output";

std::string make_temp_dir(const fs::path& parent, const std::string& stem) {
    std::string pattern = (parent / ("." + stem + ".tmp-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw WorkError(parent.string() + ": cannot create a directory in it");
    // mkdtemp makes it private; the result is an ordinary directory.
    const mode_t mask = umask(0);
    umask(mask);
    std::error_code ec;
    fs::permissions(buffer.data(), static_cast<fs::perms>(0777 & ~mask), ec);
    return std::string(buffer.data());
}
}  // namespace

StagedDir::StagedDir(const std::string& target) : target_(target) {
    if (target.empty()) throw UsageError("--out needs a directory name");
    fs::path path = fs::path(target).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent, ec))
        throw UsageError("--out " + target + ": the directory " + parent.string() +
                         " does not exist");
    if (fs::exists(path, ec)) {
        if (!fs::is_directory(path, ec))
            throw UsageError("--out " + target + ": exists and is not a directory");
        if (!fs::is_empty(path, ec) && !fs::exists(path / kMarker, ec))
            throw UsageError("--out " + target +
                             ": exists and holds files not written by vorrask");
    }
    target_ = path.string();
    staging_ = make_temp_dir(parent, path.filename().string());
    std::ofstream(fs::path(staging_) / kMarker) << "written by vorrask\n";
}

StagedDir::~StagedDir() {
    if (committed_) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
}

std::string StagedDir::file(const std::string& name) const {
    return (fs::path(staging_) / name).string();
}

void StagedDir::commit() {
    std::error_code ec;
    const fs::path target(target_);
    std::string old;
    if (fs::exists(target, ec)) {
        // Move the old directory aside first: rename cannot replace a
        // non-empty directory.
        old = make_temp_dir(target.parent_path().empty() ? fs::path(".") : target.parent_path(),
                            target.filename().string() + ".old");
        fs::remove(old, ec);
        fs::rename(target, old, ec);
        if (ec) throw WorkError(target_ + ": cannot replace: " + ec.message());
    }
    fs::rename(staging_, target, ec);
    if (ec) {
        std::error_code ignored;
        if (!old.empty()) fs::rename(old, target, ignored);
        throw WorkError(target_ + ": cannot create: " + ec.message());
    }
    committed_ = true;
    if (!old.empty()) fs::remove_all(old, ec);
}

}  // namespace vtool
