// The GDAL component's RPC models: from rasters through GDAL's RPC metadata
// domain, and one entry point for every container (the core's readers, then
// GDAL).
#include <gdal.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vorrask/gdal.hpp"
#include "vorrask/gdal_metadata.hpp"

namespace vorrask::gdal {

namespace {

void register_drivers() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's messages go to the caller's exception, not to standard error.
class QuietErrors {
public:
    QuietErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

    std::string last() const {
        const char* m = CPLGetLastErrorMsg();
        return m && *m ? m : "GDAL gives no reason";
    }
};

class Dataset {
public:
    explicit Dataset(GDALDatasetH h) : h_(h) {}
    ~Dataset() {
        if (h_) GDALClose(h_);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    GDALDatasetH get() const { return h_; }

private:
    GDALDatasetH h_;
};

// The items of a metadata list ("KEY=VALUE" strings), in their order.
MetadataItems items_of(CSLConstList list) {
    MetadataItems items;
    for (CSLConstList p = list; p && *p; ++p) {
        char* key = nullptr;
        const char* value = CPLParseNameValue(*p, &key);
        if (key && value) items.emplace_back(key, value);
        CPLFree(key);
    }
    return items;
}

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

bool available() {
    register_drivers();
    return GDALGetDriverCount() > 0;
}

RpcModel read_raster_rpc(const std::string& path) {
    register_drivers();
    QuietErrors quiet;
    Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                          nullptr));
    if (!ds.get()) throw Error(path + ": GDAL cannot open it as a raster: " + quiet.last());
    const char* driver = GDALGetDriverShortName(GDALGetDatasetDriver(ds.get()));
    CSLConstList items = GDALGetMetadata(ds.get(), "RPC");
    if (!items || !*items)
        throw Error(path + ": the raster (GDAL driver " + driver +
                    ") carries no RPC metadata, neither inside nor in a sidecar GDAL finds");

    RpcModel m = rpc_from_gdal_metadata(items_of(items), path);
    const int width = GDALGetRasterXSize(ds.get()), height = GDALGetRasterYSize(ds.get());
    if (width > 0 && height > 0) {
        m.has_image_domain = true;
        m.image_domain.first_col = 0;
        m.image_domain.first_row = 0;
        m.image_domain.last_col = width - 1;
        m.image_domain.last_row = height - 1;
    }
    m.format = RpcFormat::GdalRaster;
    m.note = std::string("read through GDAL's ") + driver + " driver";
    return m;
}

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
