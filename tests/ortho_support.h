// Small orthorectification scenes written with GDAL (header only: used where
// GDAL is linked): an image whose every pixel holds its own index (so that
// an orthoimage's value names the source pixel it took), its RPC as a
// GDAL-read _RPC.TXT sidecar, and a DEM with relief under it.
#ifndef VORRASK_TESTS_ORTHO_SUPPORT_H
#define VORRASK_TESTS_ORTHO_SUPPORT_H

#include <gdal.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/gdal_terrain.h"
#include "rfm/vorrask.h"
#include "vorrask/correction.hpp"
#include "vorrask/rpc_model.hpp"

namespace orthotest {

// The sample block's first image, its pixels scaled so that the image is
// size x size (pixels about 20000 / size times larger).
inline _rpc_2 scaled_sample_rpc(int size) {
    _rpc_2 r{};
    CLASS_RFM().ReadRPCParameters(VORRASK_SOURCE_DIR "/examples/sample_block/image0.rpc", &r);
    const double f = size / (2.0 * r.SAMP_OFF);
    r.LINE_OFF *= f, r.SAMP_OFF *= f, r.LINE_SCALE *= f, r.SAMP_SCALE *= f;
    return r;
}

// The value of source pixel (column c, row r) in the index images.
inline double pixel_index(int size, int c, int r) { return static_cast<double>(r) * size + c; }

// A UInt16 image (size * size <= 65535) holding pixel_index, with `rpc` in
// a sidecar PATH-without-extension_RPC.TXT that GDAL reads as the raster's
// RPC metadata. Returns false where something could not be written.
inline bool write_index_image(const std::string& path, int size, const _rpc_2& rpc) {
    GDALAllRegister();
    GDALDatasetH ds =
        GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, 1, GDT_UInt16, nullptr);
    if (!ds) return false;
    std::vector<std::uint16_t> v(static_cast<std::size_t>(size) * size);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            v[static_cast<std::size_t>(r) * size + c] =
                static_cast<std::uint16_t>(pixel_index(size, c, r));
    const bool ok = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, size, size, v.data(),
                                 size, size, GDT_UInt16, 0, 0) == CE_None;
    GDALClose(ds);
    vorrask::RpcModel m;
    m.rpc = rpc;
    vorrask::ImageCorrection::clear(m.rpc);
    const std::filesystem::path p(path);
    vorrask::write_rpc((p.parent_path() / (p.stem().string() + "_RPC.TXT")).string(), m,
                       vorrask::RpcFormat::RpcText);
    return ok;
}

// A geographic DEM with hills of some 400 m over the record's validity box
// (and a margin), cells of `cell` degrees, `raise` metres added; lon_limit
// (where given) is its eastern edge.
inline bool write_relief_dem(const std::string& path, const _rpc_2& r, double cell = 0.0005,
                             double lon_limit = NAN, double raise = 0) {
    const double lon0 = r.LONG_OFF - 1.3 * r.LONG_SCALE, lat1 = r.LAT_OFF + 1.3 * r.LAT_SCALE;
    double lon1 = r.LONG_OFF + 1.3 * r.LONG_SCALE;
    if (!std::isnan(lon_limit)) lon1 = lon_limit;
    const int columns = static_cast<int>((lon1 - lon0) / cell);
    const int rows = static_cast<int>(2.6 * r.LAT_SCALE / cell);
    std::vector<double> z(static_cast<std::size_t>(columns) * rows);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double x = i * cell, y = j * cell;
            z[static_cast<std::size_t>(j) * columns + i] =
                raise + 830 + 300 * std::sin(x * 40) * std::cos(y * 35) +
                100 * std::sin(x * 150 + y * 90);
        }
    const double gt[6] = {lon0, cell, 0, lat1, 0, -cell};
    return fixtures::write_geotiff(path, columns, rows, z, gt);
}

struct Raster {
    int columns = 0, rows = 0, bands = 0;
    double gt[6] = {};
    std::vector<double> values;  // band-major
    bool ok = false;
};

inline Raster read_raster(const std::string& path) {
    Raster r;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return r;
    r.columns = GDALGetRasterXSize(ds), r.rows = GDALGetRasterYSize(ds),
    r.bands = GDALGetRasterCount(ds);
    GDALGetGeoTransform(ds, r.gt);
    r.values.resize(static_cast<std::size_t>(r.columns) * r.rows * r.bands);
    r.ok = GDALDatasetRasterIO(ds, GF_Read, 0, 0, r.columns, r.rows, r.values.data(), r.columns,
                               r.rows, GDT_Float64, r.bands, nullptr, 0, 0, 0) == CE_None;
    GDALClose(ds);
    return r;
}

}  // namespace orthotest

#endif
