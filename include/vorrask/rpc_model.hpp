// Vorrask's C++ interface for RPC models as files carry them: one record type
// that every reader fills and every writer takes, whatever the container.
//
// Conventions
//   - Pixels: Vorrask's convention in memory, whatever the file's: 0-based,
//     integer coordinates at pixel centres. Readers convert (DIMAP v2 counts
//     from 1; GDAL's transformer reports pixel corners, +0.5).
//   - Ground: longitude and latitude in degrees (WGS84), height in metres
//     above the ellipsoid.
//   - Errors: functions of this interface throw vorrask::Error with an English
//     message that names the file, the line or element, and the field.
#ifndef VORRASK_RPC_MODEL_HPP
#define VORRASK_RPC_MODEL_HPP

#include <limits>
#include <string>
#include <string_view>

#include "error.hpp"
#include "vorrask.h"

namespace vorrask {

// The containers an RPC model comes in.
enum class RpcFormat {
    Vorrask,          // the project's own positional layout (ReadRPCParameters)
    RpcText,          // "KEY: value [unit]" text by key (vendor _rpc.txt, GDAL _RPC.TXT)
    Rpb,              // DigitalGlobe/Maxar .RPB
    DigitalGlobeXml,  // DigitalGlobe/Maxar product XML, RPB/IMAGE element
    DimapV2,          // Airbus DIMAP v2 (Pleiades 1A/1B, SPOT 6/7), 1-based pixels
    DimapV3,          // Airbus DIMAP v3 (Pleiades Neo)
    GdalRaster,       // a raster carrying RPC metadata, read through GDAL
};

// "vorrask", "rpc-txt", "rpb", "dg-xml", "dimap-v2", "dimap-v3", "gdal".
VORRASK_API const char* format_name(RpcFormat format);
// The inverse of format_name; false for an unknown name.
VORRASK_API bool parse_format_name(std::string_view name, RpcFormat* format);

constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

// GDAL's pixel convention counts from pixel corners, Vorrask's from pixel
// centres: GDAL's pixel and line are Vorrask's sample and line plus this.
constexpr double kGdalPixelOffset = 0.5;

// Image extent a file declares (Vorrask's pixel convention), inclusive.
struct ImageDomain {
    double first_col = kUnset, first_row = kUnset;
    double last_col = kUnset, last_row = kUnset;
};

// Ground extent a file declares. Where a file declares none, the RPC's
// offsets plus and minus its scales are the validity volume.
struct GroundDomain {
    double min_lon = kUnset, max_lon = kUnset;
    double min_lat = kUnset, max_lat = kUnset;
    double min_h = kUnset, max_h = kUnset;
};

// Image-to-ground rational model (DIMAP's direct model): longitude and
// latitude as ratios of cubics in the normalised column, row and height,
// terms in RPC00B order with (P, L, H) replaced by (row, col, h).
struct ImageToGround {
    double col_off = 0, col_scale = 1, row_off = 0, row_scale = 1;  // Vorrask pixels
    double h_off = 0, h_scale = 1;
    double lon_off = 0, lon_scale = 1, lat_off = 0, lat_scale = 1;
    double lon_num[20] = {}, lon_den[20] = {}, lat_num[20] = {}, lat_den[20] = {};
};

// One RPC model with everything a file may carry beyond the coefficients.
struct RpcModel {
    _rpc_2 rpc{};                 // offsets, scales, coefficients; correction zero unless the file has one
    double err_bias = kUnset;     // metres, where the file gives it
    double err_rand = kUnset;     // metres, where the file gives it
    bool has_image_domain = false;
    ImageDomain image_domain;
    bool has_ground_domain = false;
    GroundDomain ground_domain;
    bool has_image_to_ground = false;
    ImageToGround image_to_ground;
    RpcFormat format = RpcFormat::Vorrask;  // the container it was read from
    std::string source;                     // the file it was read from
    std::string note;                       // e.g. which of several models was taken
};

// How to read: detect the container from the content (never from the file
// name), or force one.
struct ReadOptions {
    bool force_format = false;
    RpcFormat format = RpcFormat::Vorrask;
};

// Reads any sidecar container above (not GdalRaster: see vorrask/gdal.hpp).
// `name` is what error messages call the source.
VORRASK_API RpcModel read_rpc(const std::string& path, const ReadOptions& options = {});
VORRASK_API RpcModel parse_rpc(std::string_view text, const std::string& name,
                               const ReadOptions& options = {});

// Writes the model in one of the text containers (Vorrask, RpcText, Rpb), every
// number in full precision so that reading gives the same doubles. The file is
// written as WriteRPCParameters writes: nothing of an existing file is lost on
// failure. RpcText and Rpb carry no correction: fold it first (fold.hpp) or
// the call throws when the correction is not zero.
VORRASK_API std::string format_rpc(const RpcModel& model, RpcFormat format);
VORRASK_API void write_rpc(const std::string& path, const RpcModel& model, RpcFormat format);

}  // namespace vorrask

#endif
