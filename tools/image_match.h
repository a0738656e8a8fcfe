// Which RPC file on the command line each image of a block file is. With
// image rows the block names its files and the command matches by name, so
// that the shell's order of image*.rpc (image10 before image2) cannot pair
// measurements with the wrong images; without them the index is the
// position on the command line.
#ifndef VORRASK_TOOLS_IMAGE_MATCH_H
#define VORRASK_TOOLS_IMAGE_MATCH_H

#include <string>
#include <vector>

#include "block_file.h"

namespace vtool {

// With image rows, rewrites every measurement's image to the position of
// its RPC file in rpc_paths (matched by file name, folders ignored).
// WorkError when a file on the command line is named by no row, two share a
// file name, or a measured image's file is not on the command line. Without
// image rows the block is left as it is.
void match_images(Block& block, const std::vector<std::string>& rpc_paths,
                  const std::string& block_name);

}  // namespace vtool

#endif
