// The matched points as a block file, streamed point by point in the rows
// of the library's block writer (its headers and its numbers), so that no
// Block copy of the points is needed.
#include <cstdio>
#include <ostream>
#include <string>

#include "vorrask/block.hpp"
#include "vorrask/match.hpp"

namespace vorrask {

void write_block_file(std::ostream& out, const MatchResult& result,
                      const std::vector<std::string>& files) {
    out << "# vorrask block file: lat, lon, sigma_lat, sigma_lon in degrees; h, sigma_h in metres;\n"
           "# image = index of the image row that names its RPC file; sample, line in pixels\n"
           "# image rows name the RPC file of each index\n"
        << kBlockImageHeader << '\n';
    for (std::size_t j = 0; j < files.size(); ++j) out << "image," << j << ',' << files[j] << '\n';
    // Point rows and measurement rows may come in any order once their
    // headers are read: each point is followed by its measurements.
    out << kBlockPointHeader << '\n' << kBlockMeasurementHeader << '\n';
    char id[32];
    for (std::size_t k = 0; k < result.points.size(); ++k) {
        const MatchPoint& p = result.points[k];
        std::snprintf(id, sizeof(id), "M%07zu", k + 1);
        out << "point," << id << ",tie," << block_number_text(p.lat) << ','
            << block_number_text(p.lon) << ',' << block_number_text(p.h) << ",,,\n";
        for (const MatchMeasurement& m : p.views)
            out << "measurement," << id << ',' << m.image << ',' << block_number_text(m.sample)
                << ',' << block_number_text(m.line) << '\n';
    }
}

}  // namespace vorrask
