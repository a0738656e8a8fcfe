// The block file: one CSV file with the points of a block and their image
// measurements. Every row starts with its record type:
//
//   # comment lines and blank lines are ignored
//   image,index,file
//   point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h
//   measurement,id,image,sample,line
//   image,0,scene_a.rpc
//   point,C001,control,34.2512,108.9431,512.3,1e-06,1e-06,0.5
//   measurement,C001,0,10234.25,9876.5
//
// The first row of each type is its header and must read exactly as above.
// kind is control, tie or check; lat, lon in degrees, h in metres;
// sigma_lat, sigma_lon in degrees, sigma_h in metres (a priori standard
// deviations, needed for control points only, at least 1e-12 degrees and
// 1e-6 metres, below which the weights overflow); image is the 0-based
// index of the image; sample and line in pixels. The optional image rows
// name the RPC file of each index (its file name; a path's folders are
// ignored): with them, measurements are matched to the RPC files on the
// command line by name, in whatever order these come; without them, index i
// is the i-th RPC file on the command line. A tie point may leave lat, lon and h empty; a missing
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

struct BlockImage {
    long index = 0;
    std::string file;  // as written in the row
    long line_no = 0;
};

struct Block {
    std::vector<BlockImage> images;  // empty: images by command-line position
    std::vector<BlockPoint> points;
    std::vector<BlockMeasurement> measurements;
};

extern const char kPointHeader[];
extern const char kMeasurementHeader[];
extern const char kImageHeader[];

// Parses a block file. `source` names it in messages. With points_required
// false a file of measurement rows alone is accepted (the intersections need
// no point rows). Throws WorkError naming file, line, field and what was
// expected.
Block parse_block(std::istream& in, const std::string& source, bool points_required);

// Writes a block file that parse_block reads back to the same values.
void write_block(std::ostream& out, const Block& block);

}  // namespace vtool

#endif
