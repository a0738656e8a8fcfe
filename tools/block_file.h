// The block file: one CSV file with the points of a block and their image
// measurements. Every row starts with its record type:
//
//   # comment lines and blank lines are ignored
//   point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h
//   measurement,id,image,sample,line
//   point,C001,control,34.2512,108.9431,512.3,1e-06,1e-06,0.5
//   measurement,C001,0,10234.25,9876.5
//
// The first row of each type is its header and must read exactly as above.
// kind is control, tie or check; lat, lon in degrees, h in metres;
// sigma_lat, sigma_lon in degrees, sigma_h in metres (a priori standard
// deviations, needed for control points only); image is the 0-based index of
// the image (the order of the RPC files on the command line); sample and
// line in pixels. A tie point may leave lat, lon and h empty; a missing
// measurement simply has no row. Fields are trimmed; ids hold no commas or
// blanks.
#ifndef VORRASK_TOOLS_BLOCK_FILE_H
#define VORRASK_TOOLS_BLOCK_FILE_H

#include <iosfwd>
#include <string>
#include <vector>

namespace vtool {

enum class PointKind { control, tie, check };

const char* kind_name(PointKind kind);

struct BlockPoint {
    std::string id;
    PointKind kind = PointKind::tie;
    bool has_coords = false;
    double lat = 0, lon = 0, h = 0;
    bool has_sigmas = false;
    double sigma_lat = 0, sigma_lon = 0, sigma_h = 0;
    long line_no = 0;  // where it was read, for messages
};

struct BlockMeasurement {
    std::string point;
    long image = 0;
    double sample = 0, line = 0;
    long line_no = 0;
};

struct Block {
    std::vector<BlockPoint> points;
    std::vector<BlockMeasurement> measurements;
};

extern const char kPointHeader[];
extern const char kMeasurementHeader[];

// Parses a block file. `source` names it in messages. With points_required
// false a file of measurement rows alone is accepted (the intersections need
// no point rows). Throws WorkError naming file, line, field and what was
// expected.
Block parse_block(std::istream& in, const std::string& source, bool points_required);

// Writes a block file that parse_block reads back to the same values.
void write_block(std::ostream& out, const Block& block);

}  // namespace vtool

#endif
