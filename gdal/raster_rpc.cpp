// RPC models from rasters, through GDAL's RPC metadata domain.
#include <gdal.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "vorrask/gdal.hpp"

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

// The metadata of one raster's RPC domain, read field by field.
class RpcMetadata {
public:
    RpcMetadata(CSLConstList items, const std::string& path) : items_(items), path_(path) {}

    bool has(const char* key) const { return CSLFetchNameValue(items_, key) != nullptr; }

    // Numbers of one field: exactly `count`, each optionally followed by a
    // unit word (GDAL keeps those of an _RPC.TXT: "+003754.00 pixels").
    void numbers(const char* key, double* out, int count) const {
        const char* value = CSLFetchNameValue(items_, key);
        if (!value) fail(key, "is missing");
        const char* p = value;
        int n = 0;
        for (;;) {
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (!*p) break;
            errno = 0;
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            if (end == p || !std::isfinite(v) || errno == ERANGE ||
                (*end && !std::isspace(static_cast<unsigned char>(*end))))
                fail(key, "holds \"" + token(p) + "\", which is not a finite number");
            if (n == count) fail(key, "holds more than " + std::to_string(count) + " numbers");
            out[n++] = v;
            p = end;
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (std::isalpha(static_cast<unsigned char>(*p))) {  // a unit word
                while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
                if (*p && !std::isspace(static_cast<unsigned char>(*p)))
                    fail(key, "holds \"" + token(value) + "\", which is not a number and unit");
            }
        }
        if (n != count)
            fail(key, "holds " + std::to_string(n) + " number" + (n == 1 ? "" : "s") +
                          ", expected " + std::to_string(count));
    }

    double number(const char* key) const {
        double v = 0;
        numbers(key, &v, 1);
        return v;
    }

private:
    static std::string token(const char* p) {
        std::string t;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)) && t.size() < 40) t += *p++;
        return t;
    }
    [[noreturn]] void fail(const char* key, const std::string& what) const {
        throw Error(path_ + ": RPC metadata field " + key + " " + what);
    }

    CSLConstList items_;
    const std::string& path_;
};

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

    const RpcMetadata md(items, path);
    RpcModel m;
    _rpc_2& r = m.rpc;
    r.LINE_OFF = md.number("LINE_OFF");
    r.SAMP_OFF = md.number("SAMP_OFF");
    r.LAT_OFF = md.number("LAT_OFF");
    r.LONG_OFF = md.number("LONG_OFF");
    r.HEIGHT_OFF = md.number("HEIGHT_OFF");
    r.LINE_SCALE = md.number("LINE_SCALE");
    r.SAMP_SCALE = md.number("SAMP_SCALE");
    r.LAT_SCALE = md.number("LAT_SCALE");
    r.LONG_SCALE = md.number("LONG_SCALE");
    r.HEIGHT_SCALE = md.number("HEIGHT_SCALE");
    md.numbers("LINE_NUM_COEFF", r.LINE_NUM_COEFF, 20);
    md.numbers("LINE_DEN_COEFF", r.LINE_DEN_COEFF, 20);
    md.numbers("SAMP_NUM_COEFF", r.SAMP_NUM_COEFF, 20);
    md.numbers("SAMP_DEN_COEFF", r.SAMP_DEN_COEFF, 20);
    if (md.has("ERR_BIAS")) m.err_bias = md.number("ERR_BIAS");
    if (md.has("ERR_RAND")) m.err_rand = md.number("ERR_RAND");
    if (md.has("MIN_LONG") && md.has("MAX_LONG") && md.has("MIN_LAT") && md.has("MAX_LAT")) {
        m.has_ground_domain = true;
        m.ground_domain.min_lon = md.number("MIN_LONG");
        m.ground_domain.max_lon = md.number("MAX_LONG");
        m.ground_domain.min_lat = md.number("MIN_LAT");
        m.ground_domain.max_lat = md.number("MAX_LAT");
    }
    const int width = GDALGetRasterXSize(ds.get()), height = GDALGetRasterYSize(ds.get());
    if (width > 0 && height > 0) {
        m.has_image_domain = true;
        m.image_domain.first_col = 0;
        m.image_domain.first_row = 0;
        m.image_domain.last_col = width - 1;
        m.image_domain.last_row = height - 1;
    }
    m.format = RpcFormat::GdalRaster;
    m.source = path;
    m.note = std::string("read through GDAL's ") + driver + " driver";
    return m;
}

}  // namespace vorrask::gdal
