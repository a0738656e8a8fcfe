// The GDAL component: RPC models carried inside rasters (a GeoTIFF's RPC
// tag, NITF's RPC00B, products whose sidecars GDAL finds), read through
// GDAL's RPC metadata domain. A library of its own (VorraskGdal) beside the
// core, which never depends on GDAL; builds without GDAL lack it.
//
// Pixels: GDAL's RPC metadata holds LINE_OFF and SAMP_OFF as the files do,
// in Vorrask's convention (integer = pixel centre). Only GDAL's transformer
// (gdaltransform -rpc, gdalwarp -rpc) reports pixel corners, 0.5 more.
#ifndef VORRASK_GDAL_HPP
#define VORRASK_GDAL_HPP

#include <string>
#include <vector>

#include "rpc_model.hpp"

#if defined(_WIN32)
#  if defined(VORRASK_GDAL_BUILDING)
#    define VORRASK_GDAL_API __declspec(dllexport)
#  else
#    define VORRASK_GDAL_API __declspec(dllimport)
#  endif
#else
#  define VORRASK_GDAL_API __attribute__((visibility("default")))
#endif

namespace vorrask::gdal {

// Whether GDAL is usable here (its raster drivers registered).
VORRASK_GDAL_API bool available();

// The RPC model of a raster GDAL opens (format GdalRaster, the raster's
// extent as image domain, MIN/MAX_LONG/LAT as ground domain where given).
// Throws Error naming the file and the metadata field that is missing or bad.
VORRASK_GDAL_API RpcModel read_raster_rpc(const std::string& path);

// Any container: the core's readers first (parse_rpc), then GDAL for a file
// they do not take. The file is read once, so that a pipe or FIFO serves as
// a file does; a binary file (a NUL byte in its first 4 KiB) goes to GDAL,
// which opens it again and so takes only files that can be opened again.
// A forced format goes to its reader only (GdalRaster to read_raster_rpc).
// For a text file both refuse, the core's error is thrown.
VORRASK_GDAL_API RpcModel read_any(const std::string& path, const ReadOptions& options = {});

// The files GDAL reads for the raster (the raster itself, sidecars with the
// RPC and others), as GDAL names them; empty where GDAL cannot open it.
VORRASK_GDAL_API std::vector<std::string> raster_files(const std::string& path);

}  // namespace vorrask::gdal

#endif
