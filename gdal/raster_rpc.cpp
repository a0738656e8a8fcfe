// RPC models from rasters, through GDAL's RPC metadata domain.
#include <gdal.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <mutex>
#include <string>

#include "vorrask/gdal.hpp"
#include "vorrask/gdal_metadata.hpp"

namespace vorrask::gdal {

namespace {

void register_drivers() {
    // Registration happens once per process, even when several threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's messages go to the caller's exception, not to standard error.
class QuietErrors {
public:
    QuietErrors() {
        // The reset keeps last() from reporting a message left by an earlier GDAL call.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    // A copy would pop the error handler twice for one push.
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

    std::string last() const {
        const char* m = CPLGetLastErrorMsg();
        return m && *m ? m : "GDAL gives no reason";
    }
};

// Owns the handle and closes it on every way out, exceptions included. A null handle is accepted,
// so a failed open can be wrapped first and checked after.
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
        // The key is allocated for the caller and freed below; the value points into the list's
        // own string.
        const char* value = CPLParseNameValue(*p, &key);
        if (key && value) items.emplace_back(key, value);
        CPLFree(key);
    }
    return items;
}

}  // namespace

bool available() {
    register_drivers();
    return GDALGetDriverCount() > 0;
}

RpcModel read_raster_rpc(const std::string& path) {
    register_drivers();
    // Declared before the dataset, so it is destroyed after it and closing stays quiet too.
    QuietErrors quiet;
    Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                          nullptr));
    if (!ds.get()) throw Error(path + ": GDAL cannot open it as a raster: " + quiet.last());
    const char* driver = GDALGetDriverShortName(GDALGetDatasetDriver(ds.get()));
    // The list belongs to the dataset: it is not freed here and must be used while the dataset is
    // open.
    CSLConstList items = GDALGetMetadata(ds.get(), "RPC");
    if (!items || !*items)
        throw Error(path + ": the raster (GDAL driver " + driver +
                    ") carries no RPC metadata, neither inside nor in a sidecar GDAL finds");

    RpcModel m = rpc_from_gdal_metadata(items_of(items), path);
    const int width = GDALGetRasterXSize(ds.get()), height = GDALGetRasterYSize(ds.get());
    if (width > 0 && height > 0) {
        // The raster's size replaces any image domain already in the model, and image_box then
        // returns it instead of offsets plus and minus scales. The bounds are inclusive pixel
        // centres: 1000 columns give 0 to 999.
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

}  // namespace vorrask::gdal
