// An output directory that appears whole or not at all: everything is
// written into a hidden sibling directory, which commit() renames into
// place. The directory may be replaced only when the same command wrote it
// before and it is as that run left it (its marker file lists the name,
// size and checksum of everything written): a file added, changed, grown or
// gone makes it the user's. A directory that holds an input of the run is
// refused, as is any other existing, non-empty directory. A symbolic link to a directory
// is followed: the directory it points to is written and the link stays.
#ifndef VORRASK_TOOLS_OUTPUT_DIR_H
#define VORRASK_TOOLS_OUTPUT_DIR_H

#include <string>
#include <vector>

namespace vtool {

class StagedDir {
public:
    // `command` names the subcommand (adjust, simulate, demo); `inputs` are
    // the files and directories the run reads ("" and "-" are ignored).
    // UsageError when `target` cannot be written or replaced. Removes stale
    // staging directories of earlier, killed runs next to the target.
    StagedDir(const std::string& target, const std::string& command,
              const std::vector<std::string>& inputs = {});
    ~StagedDir();  // removes the staging directory unless committed
    StagedDir(const StagedDir&) = delete;
    StagedDir& operator=(const StagedDir&) = delete;

    // Path of a file inside the staging directory.
    std::string file(const std::string& name) const;
    // The directory as the user named it.
    const std::string& target() const { return target_; }
    const std::string& path() const { return staging_; }
    // Moves the staging directory to the target; WorkError on failure.
    void commit();

private:
    std::string target_;    // as given
    std::string resolved_;  // with symbolic links followed
    std::string command_;
    std::string staging_;
    bool committed_ = false;
};

// UsageError when the file `path` that `option` writes is one of the inputs
// (the same file under any name).
void refuse_input_as_output(const std::string& option, const std::string& path,
                            const std::vector<std::string>& inputs);

// True when `name` is a staging name of this scheme next to an output
// directory, and sets *pid to the process that made it (0 for the scheme of
// earlier versions, which carries none).
bool is_staging_name(const std::string& name, long* pid);

}  // namespace vtool

#endif
