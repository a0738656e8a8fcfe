// The orthoimage's file: refused where it would replace an input or an
// existing file not meant to be replaced, written under a temporary name in
// its folder, renamed into place only once it is complete.
#ifndef VORRASK_GDAL_ORTHO_OUTPUT_H
#define VORRASK_GDAL_ORTHO_OUTPUT_H

#include <string>
#include <vector>

namespace vorrask::detail {

// Throws Error when `output` is one of `inputs` (by file identity: hard and
// symbolic links count), is a directory, or exists while overwrite is false;
// or when its folder does not exist.
void check_output(const std::string& output, const std::vector<std::string>& inputs,
                  bool overwrite);

// Removes the temporaries of the output that runs no longer running left
// (killed ones) from its folder.
void remove_stale_temporaries(const std::string& output);

// A new name in the output's folder, hidden, unique to this process:
// ".<name>.vorrask-<pid>-<n>.tif".
std::string temporary_beside(const std::string& output);

// Renames the complete temporary over the output and syncs the folder;
// throws Error (the temporary removed) where that fails.
void commit(const std::string& temporary, const std::string& output);

}  // namespace vorrask::detail

#endif
