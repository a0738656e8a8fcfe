// The matched points as a block file, streamed. The library's block writer
// replaces this once the block type lives in the library.
#include <charconv>
#include <cstdio>
#include <ostream>
#include <string>

#include "vorrask/match.hpp"

namespace vorrask {

namespace {

// The shortest text that reads back to the same double.
void put_number(std::ostream& out, double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof(b), v);
    out.write(b, r.ptr - b);
}

}  // namespace

void write_block_file(std::ostream& out, const MatchResult& result,
                      const std::vector<std::string>& files) {
    out << "# vorrask block file: lat, lon, sigma_lat, sigma_lon in degrees; h, sigma_h in metres;\n"
           "# image = index of the image row that names its RPC file; sample, line in pixels\n"
           "# image rows name the RPC file of each index\n"
           "image,index,file\n";
    for (std::size_t j = 0; j < files.size(); ++j) out << "image," << j << ',' << files[j] << '\n';
    // Point rows and measurement rows may come in any order once their
    // headers are read: each point is followed by its measurements.
    out << "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n"
           "measurement,id,image,sample,line\n";
    char id[32];
    for (std::size_t k = 0; k < result.points.size(); ++k) {
        const MatchPoint& p = result.points[k];
        std::snprintf(id, sizeof(id), "M%07zu", k + 1);
        out << "point," << id << ",tie,";
        put_number(out, p.lat);
        out << ',';
        put_number(out, p.lon);
        out << ',';
        put_number(out, p.h);
        out << ",,,\n";
        for (const MatchMeasurement& m : p.views) {
            out << "measurement," << id << ',' << m.image << ',';
            put_number(out, m.sample);
            out << ',';
            put_number(out, m.line);
            out << '\n';
        }
    }
}

}  // namespace vorrask
