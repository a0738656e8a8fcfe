/*
 * Writes a block as the text of a block file: comment lines on the units, image rows where files
 * are named, then all points, then the measurements grouped by point.
 */
#include <ostream>

#include "vorrask/block.hpp"

namespace vorrask {

void write_block(std::ostream& out, const Block& block) {
    auto num = [](double v) { return block_number_text(v); };
    // One named image is enough to choose image rows and the matching comment line; images without
    // a file name then get no row.
    bool named = false;
    for (const BlockImage& im : block.images) named |= !im.file.empty();
    out << "# vorrask block file: lat, lon, sigma_lat, sigma_lon in degrees; h, sigma_h in "
           "metres;\n# image = "
        << (named ? "index of the image row that names its RPC file"
                  : "index of the RPC file on the command line (from 0)")
        << "; sample, line in pixels\n";
    if (named) {
        out << "# image rows name the RPC file of each index\n" << kBlockImageHeader << '\n';
        for (const BlockImage& im : block.images)
            if (!im.file.empty()) out << "image," << im.index << ',' << im.file << '\n';
    }
    out << kBlockPointHeader << '\n';
    for (const BlockPoint& p : block.points) {
        out << "point," << p.id << ',' << kind_name(p.kind) << ',';
        // The empty form writes as many commas as the full one, three here and two for the sigmas
        // that end the row, so a point row has the same number of fields either way.
        if (p.has_coords)
            out << num(p.lat) << ',' << num(p.lon) << ',' << num(p.h) << ',';
        else
            out << ",,,";
        if (p.has_sigmas)
            out << num(p.sigma_lat) << ',' << num(p.sigma_lon) << ',' << num(p.sigma_h);
        else
            out << ",,";
        out << '\n';
    }
    out << kBlockMeasurementHeader << '\n';
    for (std::size_t k = 0; k < block.points.size(); ++k)
        for (const BlockMeasurement& m : block.measurements_of(k))
            out << "measurement," << block.points[k].id << ',' << m.image << ','
                << num(m.sample) << ',' << num(m.line) << '\n';
}

}  // namespace vorrask
