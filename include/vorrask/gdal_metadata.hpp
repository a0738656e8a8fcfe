// GDAL's RPC metadata domain (what GDALGetMetadata(dataset, "RPC") gives, and
// GDAL's Python dataset.GetMetadata("RPC")) mapped onto the RPC record: the
// one home of the keys and their rules, used by the GDAL component for
// rasters and by the Python module for dictionaries. The mapping needs no
// GDAL: it is part of the core library.
//
// Keys (not case sensitive; others are ignored):
//   LINE_OFF SAMP_OFF LAT_OFF LONG_OFF HEIGHT_OFF and the five *_SCALE,
//   LINE_NUM_COEFF LINE_DEN_COEFF SAMP_NUM_COEFF SAMP_DEN_COEFF (20 numbers
//   each, separated by spaces): required;
//   ERR_BIAS ERR_RAND (metres), Vorrask's correction CL0 CLS CLL CS0 CSS CSL:
//   optional;
//   MIN_LONG MAX_LONG MIN_LAT MAX_LAT: the ground domain, all four or none.
// Values are numbers as text, each optionally followed by a unit word (GDAL
// keeps those of an _RPC.TXT: "+003754.00 pixels"). LINE_OFF and SAMP_OFF
// are in Vorrask's pixel convention, as the files hold them.
#ifndef VORRASK_GDAL_METADATA_HPP
#define VORRASK_GDAL_METADATA_HPP

#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "rpc_model.hpp"

namespace vorrask {

using MetadataItems = std::vector<std::pair<std::string, std::string>>;

// The model the items describe: its record, errors and ground domain, with
// `source` as its source; the format, the note and the image domain are left
// for the caller. Throws Error "SOURCE: RPC metadata field KEY ..." for a
// field that is missing, not a finite number, or has the wrong count of
// numbers, and for a ground domain given in part. The values are not checked
// against what a real record holds (record_checks.hpp does that).
VORRASK_API RpcModel rpc_from_gdal_metadata(const MetadataItems& items, const std::string& source);

}  // namespace vorrask

#endif
