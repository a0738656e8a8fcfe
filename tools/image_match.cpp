/*
 * Replaces the image indices in a block's measurements with positions in the command line's list
 * of RPC files, pairing the two by file name. All WorkError checks come before the rewrite, so a
 * block refused by them is unchanged.
 */
#include "image_match.h"

#include <filesystem>
#include <map>
#include <set>

#include "cli.h"

namespace vtool {

namespace {
std::string file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}
}  // namespace

void match_images(Block& block, const std::vector<std::string>& rpc_paths,
                  const std::string& block_name) {
    if (block.images.empty()) return;
    std::map<std::string, size_t> position;  // file name -> command-line position
    for (size_t j = 0; j < rpc_paths.size(); ++j) {
        // emplace keeps the earlier entry on a duplicate, so the message can name both paths.
        const auto [it, fresh] = position.emplace(file_name(rpc_paths[j]), j);
        if (!fresh)
            throw WorkError(block_name + ": the RPC files " + rpc_paths[it->second] + " and " +
                            rpc_paths[j] + " have the same file name, which the image rows "
                            "match: give files of different names");
    }
    std::set<long> measured;
    for (const BlockMeasurement& m : block.measurements) measured.insert(m.image);
    std::map<long, long> to_position;
    std::set<size_t> named;
    for (const BlockImage& im : block.images) {
        const auto it = position.find(file_name(im.file));
        if (it == position.end()) {
            // A row for a file that was not given is harmless while nothing is measured in its
            // image.
            if (!measured.count(im.index)) continue;
            throw WorkError(block_name + ":" + std::to_string(im.line_no) + ": field file \"" +
                            im.file + "\": expected one of the RPC files on the command line "
                            "(image " + std::to_string(im.index) + " is measured)");
        }
        // For image1.rpc, image10.rpc, image2.rpc on the command line, a row with index 1 naming
        // image2.rpc maps 1 to 2.
        to_position[im.index] = static_cast<long>(it->second);
        named.insert(it->second);
    }
    for (size_t j = 0; j < rpc_paths.size(); ++j)
        if (!named.count(j))
            throw WorkError(block_name + ": no image row names " + file_name(rpc_paths[j]) +
                            " (the RPC file " + rpc_paths[j] + " on the command line)");
    // Each measured index needs an image row here, since at() throws on an unknown key.
    for (BlockMeasurement& m : block.measurements) m.image = to_position.at(m.image);
}

}  // namespace vtool
