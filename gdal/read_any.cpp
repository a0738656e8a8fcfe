// One entry point for every container: the core's readers, then GDAL.
#include <gdal.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vorrask/gdal.hpp"

namespace vorrask::gdal {

namespace {

// Text containers never hold a NUL byte; rasters almost always do early on.
bool looks_binary(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    return std::memchr(buffer, 0, n) != nullptr;
}

}  // namespace

RpcModel read_any(const std::string& path, const ReadOptions& options) {
    if (options.force_format)
        return options.format == RpcFormat::GdalRaster ? read_raster_rpc(path)
                                                       : read_rpc(path, options);
    if (looks_binary(path)) return read_raster_rpc(path);
    try {
        return read_rpc(path, options);
    } catch (const Error&) {
        // A text GDAL opens as a raster (a VRT, say) may carry RPC metadata;
        // otherwise the core's message stands, as it names the line and field.
        try {
            return read_raster_rpc(path);
        } catch (const Error&) {
        }
        throw;
    }
}

std::vector<std::string> raster_files(const std::string& path) {
    available();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                 nullptr, nullptr);
    CPLPopErrorHandler();
    std::vector<std::string> files;
    if (!ds) return files;
    char** list = GDALGetFileList(ds);
    for (char** p = list; p && *p; ++p) files.push_back(*p);
    CSLDestroy(list);
    GDALClose(ds);
    return files;
}

}  // namespace vorrask::gdal
