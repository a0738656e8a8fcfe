// An output directory that appears whole or not at all: everything is
// written into a hidden sibling directory, which commit() renames into
// place. A directory this tool wrote before (it holds a marker file) is
// replaced; any other existing, non-empty directory is refused.
#ifndef VORRASK_TOOLS_OUTPUT_DIR_H
#define VORRASK_TOOLS_OUTPUT_DIR_H

#include <string>

namespace vtool {

class StagedDir {
public:
    // UsageError when `target` cannot be written or replaced.
    explicit StagedDir(const std::string& target);
    ~StagedDir();  // removes the staging directory unless committed
    StagedDir(const StagedDir&) = delete;
    StagedDir& operator=(const StagedDir&) = delete;

    // Path of a file inside the staging directory.
    std::string file(const std::string& name) const;
    const std::string& target() const { return target_; }
    const std::string& path() const { return staging_; }
    // Moves the staging directory to the target; WorkError on failure.
    void commit();

private:
    std::string target_;
    std::string staging_;
    bool committed_ = false;
};

}  // namespace vtool

#endif
