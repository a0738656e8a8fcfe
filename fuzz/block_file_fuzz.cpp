// The library's block file reader on arbitrary bytes. A file is either
// refused with a vorrask::Error that names what was wrong, or read; a read
// block written out again reads back to the same points and measurements,
// bit for bit. Any other exception, a crash or a sanitizer report is a
// failure.
// needs: include/vorrask/block.hpp
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "vorrask/block.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

void require_same(const vorrask::Block& a, const vorrask::Block& b) {
    require(a.images.size() == b.images.size());
    for (std::size_t i = 0; i < a.images.size(); ++i)
        require(a.images[i].index == b.images[i].index && a.images[i].file == b.images[i].file);
    require(a.points.size() == b.points.size());
    require(a.measurements.size() == b.measurements.size());
    require(a.point_start == b.point_start);
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const vorrask::BlockPoint& p = a.points[i];
        const vorrask::BlockPoint& q = b.points[i];
        require(p.id == q.id && p.kind == q.kind && p.has_coords == q.has_coords &&
                p.has_sigmas == q.has_sigmas);
        require(same(p.lat, q.lat) && same(p.lon, q.lon) && same(p.h, q.h));
        require(same(p.sigma_lat, q.sigma_lat) && same(p.sigma_lon, q.sigma_lon) &&
                same(p.sigma_h, q.sigma_h));
    }
    for (std::size_t i = 0; i < a.measurements.size(); ++i) {
        const vorrask::BlockMeasurement& m = a.measurements[i];
        const vorrask::BlockMeasurement& n = b.measurements[i];
        require(m.image == n.image);
        require(same(m.sample, n.sample) && same(m.line, n.line));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says whether point rows are required (adjustments) or
    // not (intersections).
    const bool points_required = data[0] & 1;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    vorrask::Block block;
    try {
        block = vorrask::read_block(in, "fuzz.csv", points_required);
    } catch (const vorrask::Error& e) {
        require(std::strlen(e.what()) > 0);
        return 0;
    }
    std::ostringstream out;
    vorrask::write_block(out, block);
    std::istringstream again(out.str());
    require_same(block, vorrask::read_block(again, "written.csv", points_required));
    return 0;
}
