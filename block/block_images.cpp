// Which model each image of a block is. With image rows the block names its
// files and models are matched by name, so that the shell's order of
// image*.rpc (image10 before image2) cannot pair measurements with the wrong
// images; without them the index is the model's position.
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "vorrask/block.hpp"

namespace vorrask {

namespace {
std::string file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}
}  // namespace

void check_image_indices(const Block& block, std::size_t image_count) {
    for (std::size_t q = 0; q < block.measurements.size(); ++q) {
        const std::int32_t image = block.measurements[q].image;
        if (image >= 0 && static_cast<std::size_t>(image) < image_count) continue;
        const std::string where =
            q < block.measurement_lines.size()
                ? block.source + ":" + std::to_string(block.measurement_lines[q]) + ": "
                : (block.source.empty() ? std::string() : block.source + ": ");
        throw Error(where + "field image \"" + std::to_string(image) +
                    "\": expected an image index below " + std::to_string(image_count) +
                    " (the number of RPC files)");
    }
}

void attach_models(Block& block, std::vector<RpcModel> models) {
    const std::string& name = block.source;
    std::vector<BlockImage> images(models.size());
    for (std::size_t j = 0; j < models.size(); ++j) {
        images[j].index = static_cast<std::int32_t>(j);
        images[j].file = file_name(models[j].source);
    }
    if (!block.images.empty()) {
        std::map<std::string, std::size_t> position;  // file name -> model position
        for (std::size_t j = 0; j < models.size(); ++j) {
            const auto [it, fresh] = position.emplace(file_name(models[j].source), j);
            if (!fresh)
                throw Error(name + ": the RPC files " + models[it->second].source + " and " +
                            models[j].source + " have the same file name, which the image rows "
                            "match: give files of different names");
        }
        // Per measurement one hash lookup: a block has millions of them.
        std::unordered_map<std::int32_t, std::int32_t> to_position;
        std::vector<char> named(models.size(), 0);
        // The images measured, gathered once where a row names a file not
        // given (a few images taken out of a large block file).
        std::unordered_set<std::int32_t> measured_images;
        bool gathered = false;
        auto measured = [&](std::int32_t index) {
            if (!gathered)
                for (const BlockMeasurement& m : block.measurements) measured_images.insert(m.image);
            gathered = true;
            return measured_images.count(index) > 0;
        };
        for (const BlockImage& im : block.images) {
            const auto it = position.find(file_name(im.file));
            if (it == position.end()) {
                if (!measured(im.index)) continue;
                throw Error(name + ":" + std::to_string(im.source_line) + ": field file \"" +
                            im.file + "\": expected one of the RPC files on the command line "
                            "(image " + std::to_string(im.index) + " is measured)");
            }
            to_position[im.index] = static_cast<std::int32_t>(it->second);
            named[it->second] = 1;
            images[it->second].file = im.file;
            images[it->second].source_line = im.source_line;
        }
        for (std::size_t j = 0; j < models.size(); ++j)
            if (!named[j])
                throw Error(name + ": no image row names " + file_name(models[j].source) +
                            " (the RPC file " + models[j].source + " on the command line)");
        for (std::size_t q = 0; q < block.measurements.size(); ++q) {
            const auto it = to_position.find(block.measurements[q].image);
            if (it == to_position.end()) {
                const long line = q < block.measurement_lines.size() ? block.measurement_lines[q] : 0;
                throw Error(name + ":" + std::to_string(line) + ": field image \"" +
                            std::to_string(block.measurements[q].image) +
                            "\": expected the index of an image row");
            }
            block.measurements[q].image = it->second;
        }
    }
    for (std::size_t j = 0; j < models.size(); ++j) images[j].model = std::move(models[j]);
    block.images = std::move(images);
    check_image_indices(block, block.images.size());
}

}  // namespace vorrask
