// The GDAL component's RPC models: from rasters through GDAL's RPC metadata
// domain, and one entry point for every container (the core's readers, then
// GDAL). The file is read once, so that a pipe or FIFO serves as a file does.
#include <gdal.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gdal/gdal_errors.h"
#include "rfm/input_file.h"
#include "rfm/rpc_file.h"
#include "vorrask/gdal.hpp"
#include "vorrask/gdal_metadata.hpp"

namespace vorrask::gdal {

namespace {

void register_drivers() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

using detail::QuietErrors;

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

// What reading a file once found: a text (its bytes, up to one more than
// the largest RPC file, so that the parser refuses a larger one), or a
// binary file, told by a NUL byte in its first block, which text
// containers never hold and rasters almost always do; the rest of a raster
// is left unread for GDAL.
// A name the system cannot open may still be one of GDAL's (/vsizip/...).
enum class Content { kText, kBinary, kNotAFile };

Content read_once(const std::string& path, std::string* bytes, int* error) {
    std::FILE* f = detail::open_for_reading(path.c_str());
    if (!f) {
        *error = errno;
        return Content::kNotAFile;
    }
    constexpr std::size_t kFirstBlock = 4096;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        const bool first = bytes->empty();
        bytes->append(buffer, n);
        if (first && std::memchr(bytes->data(), 0, std::min(bytes->size(), kFirstBlock))) {
            std::fclose(f);
            return Content::kBinary;
        }
        if (bytes->size() > detail::kMaxRpcFileBytes) break;
    }
    const int read_error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (read_error) throw Error(path + ": cannot be read: " + std::strerror(read_error));
    return Content::kText;
}

// A file that can be opened again: not a pipe, a FIFO or a device, which
// give their bytes once (a second open of a FIFO waits for a new writer).
bool opens_again(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    if (!ds.get()) throw Error(path + ": GDAL cannot open it as a raster: " + detail::gdal_reason());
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
    if (path.empty()) return read_rpc(path, options);  // its message for an empty name
    if (options.force_format)
        return options.format == RpcFormat::GdalRaster ? read_raster_rpc(path)
                                                       : read_rpc(path, options);
    // Read once: detection and parsing both work on these bytes.
    std::string bytes;
    int error = 0;
    switch (read_once(path, &bytes, &error)) {
        case Content::kNotAFile:
            try {
                return read_raster_rpc(path);
            } catch (const Error&) {
                throw Error(path + ": cannot be read: " + std::strerror(error));
            }
        case Content::kBinary:
            if (!opens_again(path))
                throw Error(path + ": holds binary data (a raster?) and is a pipe or device, which "
                            "GDAL cannot read again: give the raster's file name");
            return read_raster_rpc(path);
        case Content::kText:
            break;
    }
    try {
        return parse_rpc(bytes, path, options);
    } catch (const Error&) {
        // A text GDAL opens as a raster (a VRT, say) may carry RPC metadata;
        // otherwise the core's message stands, as it names the line and field.
        if (opens_again(path)) {
            try {
                return read_raster_rpc(path);
            } catch (const Error&) {
            }
        }
        throw;
    }
}

std::vector<std::string> raster_files(const std::string& path) {
    available();
    GDALDatasetH ds;
    {
        QuietErrors quiet;
        ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    }
    std::vector<std::string> files;
    if (!ds) return files;
    char** list = GDALGetFileList(ds);
    for (char** p = list; p && *p; ++p) files.push_back(*p);
    CSLDestroy(list);
    GDALClose(ds);
    return files;
}

}  // namespace vorrask::gdal
