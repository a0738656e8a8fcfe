// RPC models from rasters through the GDAL component: the fields as GDAL's
// RPC metadata holds them, projections as GDAL's RPC transformer gives them
// (less its half pixel), and errors that name the file and the field.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL

#include <gdal.h>
#include <gdal_alg.h>
#include <cpl_error.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "tool_process.h"
#include "vorrask/gdal.hpp"

namespace {

// Seventeen significant digits bring a finite double back unchanged, so records can be compared by
// their bytes after a trip through text.
std::string full(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Writes 20 coefficients separated by single spaces, the form in which GDAL holds a coefficient
// list in one item.
std::string list(const double* c) {
    std::string s;
    for (int k = 0; k < 20; ++k) s += (k ? " " : "") + full(c[k]);
    return s;
}

// The RPC metadata items of a record, as GDAL names them.
std::vector<std::pair<std::string, std::string>> rpc_items(const _rpc_2& r) {
    // LINE_OFF has to stay first: the test of unit words replaces items[0] by position.
    return {{"LINE_OFF", full(r.LINE_OFF)},         {"SAMP_OFF", full(r.SAMP_OFF)},
            {"LAT_OFF", full(r.LAT_OFF)},           {"LONG_OFF", full(r.LONG_OFF)},
            {"HEIGHT_OFF", full(r.HEIGHT_OFF)},     {"LINE_SCALE", full(r.LINE_SCALE)},
            {"SAMP_SCALE", full(r.SAMP_SCALE)},     {"LAT_SCALE", full(r.LAT_SCALE)},
            {"LONG_SCALE", full(r.LONG_SCALE)},     {"HEIGHT_SCALE", full(r.HEIGHT_SCALE)},
            {"LINE_NUM_COEFF", list(r.LINE_NUM_COEFF)}, {"LINE_DEN_COEFF", list(r.LINE_DEN_COEFF)},
            {"SAMP_NUM_COEFF", list(r.SAMP_NUM_COEFF)}, {"SAMP_DEN_COEFF", list(r.SAMP_DEN_COEFF)}};
}

// A VRT raster (GDAL's XML raster description) carrying the given items.
std::string vrt_with(const std::vector<std::pair<std::string, std::string>>& items) {
    // Keys and values go into the XML unescaped, so they must not hold characters such as < or &.
    // The size of 40 x 30 is what the image domain of 39 and 29 is checked against. The band names
    // no pixel source, as only the metadata matters here.
    std::string s = "<VRTDataset rasterXSize=\"40\" rasterYSize=\"30\">\n  <Metadata domain=\"RPC\">\n";
    for (const auto& [key, value] : items) s += "    <MDI key=\"" + key + "\">" + value + "</MDI>\n";
    return s + "  </Metadata>\n  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n</VRTDataset>\n";
}

// A small GeoTIFF without metadata.
void write_plain_tiff(const std::string& path, int width = 40, int height = 30) {
    // Drivers have to be registered before GTiff can be looked up by name.
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 1,
                                 GDT_Byte, nullptr);
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_NE(ds, nullptr);
    GDALClose(ds);
}

// GDAL's transformer from ground to pixel corners, on GDAL's own reading.
bool gdal_project(const std::string& raster, double lon, double lat, double h, double* sample,
                  double* line) {
    // The dataset can be closed before the transformer is created because the info structure holds
    // its numbers by value.
    GDALDatasetH ds = GDALOpen(raster.c_str(), GA_ReadOnly);
    if (!ds) return false;
    GDALRPCInfoV2 info;
    const bool ok = GDALExtractRPCInfoV2(GDALGetMetadata(ds, "RPC"), &info);
    GDALClose(ds);
    if (!ok) return false;
    void* t = GDALCreateRPCTransformerV2(&info, FALSE, 0.01, nullptr);
    double x = lon, y = lat, z = h;
    int success = 0;
    // The arrays are transformed in place: x and y go in as longitude and latitude and come out as
    // pixel and line. TRUE selects the ground to image direction.
    GDALRPCTransform(t, TRUE, 1, &x, &y, &z, &success);
    GDALDestroyRPCTransformer(t);
    *sample = x, *line = y;
    // Success is reported for each point, and here there is one.
    return success != 0;
}

// Largest distance between Vorrask's projection of the model read from the
// raster and GDAL's transformer on it, less its half pixel.
double worst_against_gdal(const std::string& raster, const vorrask::RpcModel& m) {
    // Samples a grid of 5 x 5 x 3 points, 75 in all. The raster is opened again for each of them,
    // so GDAL's side comes from its own reading and not from the numbers in m.
    const _rpc_2& r = m.rpc;
    double worst = 0;
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
            for (int k = 0; k <= 2; ++k) {
                // The factor i / 2.0 - 1 runs through -1, -0.5, 0, 0.5 and 1, so i = 1 gives
                // LONG_OFF - 0.45 LONG_SCALE. Longitude and latitude stay within 90% of their
                // scales, while the heights reach the full scale on both sides.
                const double lon = r.LONG_OFF + r.LONG_SCALE * (i / 2.0 - 1) * 0.9;
                const double lat = r.LAT_OFF + r.LAT_SCALE * (j / 2.0 - 1) * 0.9;
                const double h = r.HEIGHT_OFF + r.HEIGHT_SCALE * (k - 1.0);
                double gs = 0, gl = 0, s = 0, l = 0;
                // An infinite distance makes a GDAL failure fail whatever tolerance the caller
                // sets.
                if (!gdal_project(raster, lon, lat, h, &gs, &gl)) return HUGE_VAL;
                CLASS_RFM().BackProjectionRMF(r, &s, &l, lon, lat, h);
                // GDAL counts from the corner of a pixel and Vorrask from its centre: the centre
                // of the first pixel is 0.5 for GDAL and 0 for Vorrask.
                worst = std::max(worst, std::hypot(gs - 0.5 - s, gl - 0.5 - l));
            }
    return worst;
}

// Compares two stretches of the record: all bytes before RESERVED_1, then 40 doubles from
// SAMP_NUM_COEFF on, twice the length of one coefficient list. A difference outside them is not
// reported.
void expect_same_record(const _rpc_2& want, const _rpc_2& got) {
    EXPECT_EQ(std::memcmp(&want, &got, offsetof(_rpc_2, RESERVED_1)), 0);
    EXPECT_EQ(std::memcmp(want.SAMP_NUM_COEFF, got.SAMP_NUM_COEFF, 40 * sizeof(double)), 0);
}

// An empty result means that the raster was read without an error, which then fails the text
// searches of the callers.
std::string error_of(const std::string& path) {
    try {
        vorrask::gdal::read_raster_rpc(path);
    } catch (const vorrask::Error& e) {
        return e.what();
    }
    return "";
}

TEST(GdalRasterRpc, Available) { EXPECT_TRUE(vorrask::gdal::available()); }

TEST(GdalRasterRpc, MetadataReadsToTheSameDoubles) {
    tooltest::Scratch dir;
    const _rpc_2 rpc = fixtures::forward_view();
    auto items = rpc_items(rpc);
    items.push_back({"ERR_BIAS", "4.98"});
    items.push_back({"ERR_RAND", "0.5"});
    tooltest::write_file(dir.path("a.vrt"), vrt_with(items));
    const vorrask::RpcModel m = vorrask::gdal::read_raster_rpc(dir.path("a.vrt"));
    expect_same_record(rpc, m.rpc);
    EXPECT_EQ(m.err_bias, 4.98);
    EXPECT_EQ(m.err_rand, 0.5);
    EXPECT_EQ(m.format, vorrask::RpcFormat::GdalRaster);
    EXPECT_EQ(m.source, dir.path("a.vrt"));
    EXPECT_NE(m.note.find("VRT"), std::string::npos) << m.note;
    ASSERT_TRUE(m.has_image_domain);
    // The domain holds the last pixel indices and not the size: 40 columns end at 39 and 30 rows
    // at 29.
    EXPECT_EQ(m.image_domain.last_col, 39);
    EXPECT_EQ(m.image_domain.last_row, 29);
    // The size of the raster gives the image domain, but a ground domain needs items for its
    // bounds and none were written.
    EXPECT_FALSE(m.has_ground_domain);
    EXPECT_LT(worst_against_gdal(dir.path("a.vrt"), m), 1e-9);
}

TEST(GdalRasterRpc, GeoTiffTagProjectsAsGdalDoes) {
    tooltest::Scratch dir;
    const std::string tif = dir.path("tagged.tif");
    write_plain_tiff(tif);
    const _rpc_2 rpc = fixtures::backward_view();
    {
        GDALDatasetH ds = GDALOpen(tif.c_str(), GA_Update);
        ASSERT_NE(ds, nullptr);
        std::vector<std::string> kv;
        for (const auto& [k, v] : rpc_items(rpc)) kv.push_back(k + "=" + v);
        // The pointers refer into the strings of kv, so kv is filled completely first; growing it
        // afterwards could move the strings and leave the pointers dangling.
        std::vector<char*> md;
        for (std::string& s : kv) md.push_back(s.data());
        // GDAL string lists end with a null pointer.
        md.push_back(nullptr);
        GDALSetMetadata(ds, md.data(), "RPC");
        // Closing writes the metadata to the file, so it has to happen before the raster is read
        // again below.
        GDALClose(ds);
    }
    // The tag, not a sidecar: nothing else beside the raster.
    std::remove((tif + ".aux.xml").c_str());
    const vorrask::RpcModel m = vorrask::gdal::read_raster_rpc(tif);
    // GDAL hands metadata out as text, so the coefficient has been printed and parsed once more;
    // 1e-15 leaves room for that rounding, while the offset must come back exactly.
    EXPECT_NEAR(m.rpc.LINE_NUM_COEFF[2], rpc.LINE_NUM_COEFF[2], 1e-15);
    EXPECT_EQ(m.rpc.LINE_OFF, rpc.LINE_OFF);
    EXPECT_LT(worst_against_gdal(tif, m), 1e-9);
}

TEST(GdalRasterRpc, NitfRpc00bProjectsAsGdalDoes) {
    const std::string sample = fixtures::rpc_sample("orbview_rpc.txt");
    if (sample.empty()) GTEST_SKIP() << "vendor RPC samples absent";
    tooltest::Scratch dir;
    write_plain_tiff(dir.path("image.tif"));
    tooltest::write_file(dir.path("image_RPC.TXT"), tooltest::read_file(sample));
    // The raster is opened after the text file is written, so that GDAL finds the RPC beside it
    // and passes it on to the copy.
    GDALDatasetH src = GDALOpen(dir.path("image.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(src, nullptr);
    // The NITF writer puts the RPC into an RPC00B extension (at its precision).
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // FALSE turns strict copying off, so the copy may go on where NITF cannot hold everything
    // exactly.
    GDALDatasetH nitf = GDALCreateCopy(GDALGetDriverByName("NITF"), dir.path("image.ntf").c_str(),
                                       src, FALSE, nullptr, nullptr, nullptr);
    CPLPopErrorHandler();
    GDALClose(src);
    ASSERT_NE(nitf, nullptr);
    // The NITF is complete only once closed, and the files beside it are removed after that.
    GDALClose(nitf);
    // Only the extension is left to read the model from.
    std::remove(dir.path("image.ntf.aux.xml").c_str());
    std::remove(dir.path("image_RPC.TXT").c_str());
    const vorrask::RpcModel m = vorrask::gdal::read_raster_rpc(dir.path("image.ntf"));
    EXPECT_NE(m.note.find("NITF"), std::string::npos) << m.note;
    EXPECT_EQ(m.rpc.LINE_OFF, 13741);
    // Both sides read the same NITF, so the rounding of its extension affects them alike and the
    // tolerance can stay at 1e-9.
    EXPECT_LT(worst_against_gdal(dir.path("image.ntf"), m), 1e-9);
}

TEST(GdalRasterRpc, SidecarsGdalFindsRead) {
    struct Sidecar {
        const char* sample;
        const char* name;  // beside image.tif
    };
    const Sidecar sidecars[] = {
        {"geoeye_paris_rpc.txt", "image_rpc.txt"},
        {"orbview_rpc.txt", "image_rpc.txt"},
        {"worldview3_rome.RPB", "image.RPB"},
    };
    int found = 0;
    for (const Sidecar& s : sidecars) {
        const std::string sample = fixtures::rpc_sample(s.sample);
        // An absent sample drops only its own case; the test counts as skipped when none of the
        // three is there.
        if (sample.empty()) continue;
        ++found;
        SCOPED_TRACE(s.sample);
        // A fresh folder for each case keeps the sidecar of one from being picked up for the next,
        // as they all sit beside an image.tif.
        tooltest::Scratch dir;
        write_plain_tiff(dir.path("image.tif"));
        tooltest::write_file(dir.path(s.name), tooltest::read_file(sample));
        const vorrask::RpcModel m = vorrask::gdal::read_raster_rpc(dir.path("image.tif"));
        EXPECT_LT(worst_against_gdal(dir.path("image.tif"), m), 1e-9);
        if (std::string(s.name) == "image_rpc.txt") {
            // The legacy reader on the text itself gives the same doubles.
            _rpc_2 legacy;
            // This reads the sample in its original place, without GDAL, which makes it an
            // independent check. The RPB case has only the comparison with GDAL's transformer.
            ASSERT_EQ(CLASS_RFM().ReadRPCParameters(sample.c_str(), &legacy), 1);
            expect_same_record(legacy, m.rpc);
            EXPECT_FALSE(std::isnan(m.err_bias));
        }
    }
    if (found == 0) GTEST_SKIP() << "vendor RPC samples absent";
}

TEST(GdalRasterRpc, BadMetadataNamesTheFileAndTheField) {
    const _rpc_2 rpc = fixtures::realistic_rpc();
    struct Case {
        const char* what;
        const char* key;
        const char* value;  // nullptr: the item is left out
        const char* expected;
    };
    const Case cases[] = {
        {"missing offset", "LINE_OFF", nullptr, "LINE_OFF is missing"},
        {"word for a number", "SAMP_SCALE", "wide", "SAMP_SCALE holds \"wide\""},
        {"short list", "SAMP_DEN_COEFF", "1 2 3", "SAMP_DEN_COEFF holds 3 numbers, expected 20"},
        {"glued text", "LAT_OFF", "12.5x", "LAT_OFF holds \"12.5x\""},
        {"not finite", "HEIGHT_OFF", "nan", "HEIGHT_OFF holds \"nan\""},
    };
    tooltest::Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto items = rpc_items(rpc);
        // Changes one item of an otherwise valid set. The loop must stop after an erase, since the
        // iterator is no longer valid then.
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->first == c.key) {
                if (c.value)
                    it->second = c.value;
                else
                    items.erase(it);
                break;
            }
        const std::string path = dir.path("bad.vrt");
        tooltest::write_file(path, vrt_with(items));
        const std::string e = error_of(path);
        // The path must appear as well as the field, so that the message tells which raster is at
        // fault.
        EXPECT_NE(e.find(path), std::string::npos) << e;
        EXPECT_NE(e.find(c.expected), std::string::npos) << e;
    }
}

TEST(GdalRasterRpc, UnitWordsAfterNumbersAreAccepted) {
    tooltest::Scratch dir;
    auto items = rpc_items(fixtures::realistic_rpc());
    // The plus sign, the leading zeros and the unit word must not change the number. 5000.5 is
    // exact in binary, so it can be compared with equality.
    items[0].second = "+005000.50 pixels";
    tooltest::write_file(dir.path("u.vrt"), vrt_with(items));
    EXPECT_EQ(vorrask::gdal::read_raster_rpc(dir.path("u.vrt")).rpc.LINE_OFF, 5000.5);
}

TEST(GdalRasterRpc, RastersWithoutRpcAndMissingFilesAreRefused) {
    tooltest::Scratch dir;
    write_plain_tiff(dir.path("plain.tif"));
    std::string e = error_of(dir.path("plain.tif"));
    EXPECT_NE(e.find("plain.tif"), std::string::npos) << e;
    EXPECT_NE(e.find("no RPC metadata"), std::string::npos) << e;
    e = error_of(dir.path("absent.tif"));
    EXPECT_NE(e.find("absent.tif: GDAL cannot open it"), std::string::npos) << e;
    // Without a name, path() gives the folder itself, which must be refused like a missing file.
    e = error_of(dir.path());
    EXPECT_NE(e.find("GDAL cannot open it"), std::string::npos) << e;
}

// read_any: the core's readers first, GDAL for what they do not take.
TEST(GdalReadAny, TakesSidecarsRastersAndTextRastersAndKeepsTheCoresErrors) {
    tooltest::Scratch dir;
    const _rpc_2 rpc = fixtures::forward_view();
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(dir.path("m.rpc").c_str(), rpc), 1);
    vorrask::RpcModel m = vorrask::gdal::read_any(dir.path("m.rpc"));
    EXPECT_EQ(m.format, vorrask::RpcFormat::Vorrask);
    expect_same_record(rpc, m.rpc);

    // Being text, this file could be taken for an RPC text; the format checked below shows that it
    // reached GDAL.
    tooltest::write_file(dir.path("a.vrt"), vrt_with(rpc_items(rpc)));  // a raster in XML text
    m = vorrask::gdal::read_any(dir.path("a.vrt"));
    EXPECT_EQ(m.format, vorrask::RpcFormat::GdalRaster);
    expect_same_record(rpc, m.rpc);

    write_plain_tiff(dir.path("image.tif"));
    // The text is made from the model just read from the VRT, so the record compared below has
    // passed through both formats without losing a bit.
    tooltest::write_file(dir.path("image_RPC.TXT"), vorrask::format_rpc(m, vorrask::RpcFormat::RpcText));
    m = vorrask::gdal::read_any(dir.path("image.tif"));
    EXPECT_EQ(m.format, vorrask::RpcFormat::GdalRaster);
    expect_same_record(rpc, m.rpc);
    // The list must include the sidecar that supplied the model, not just the raster.
    const std::vector<std::string> files = vorrask::gdal::raster_files(dir.path("image.tif"));
    EXPECT_NE(std::find(files.begin(), files.end(), dir.path("image_RPC.TXT")), files.end());

    // A text both refuse: the core's message, which names the file.
    tooltest::write_file(dir.path("bad.txt"), "LINE_OFF: 12\nSAMP_OFF: x\n");
    std::string core, any;
    try {
        vorrask::read_rpc(dir.path("bad.txt"));
    } catch (const vorrask::Error& e) {
        core = e.what();
    }
    try {
        vorrask::gdal::read_any(dir.path("bad.txt"));
    } catch (const vorrask::Error& e) {
        any = e.what();
    }
    // Without this check two empty strings, meaning that neither reader refused the file, would
    // compare equal below.
    EXPECT_FALSE(core.empty());
    EXPECT_EQ(any, core);

    // Forced formats go to their reader only.
    vorrask::ReadOptions gdal_only;
    gdal_only.force_format = true;
    gdal_only.format = vorrask::RpcFormat::GdalRaster;
    // The same m.rpc was read at the start of this test without a forced format, so the refusal
    // comes from the forced choice and shows that the core's readers are not tried.
    EXPECT_THROW(vorrask::gdal::read_any(dir.path("m.rpc"), gdal_only), vorrask::Error);
    vorrask::ReadOptions text_only;
    text_only.force_format = true;
    text_only.format = vorrask::RpcFormat::RpcText;
    // The reverse case: image.tif has a usable sidecar and was read through GDAL above, but
    // forcing the text format must not fall back to GDAL.
    EXPECT_THROW(vorrask::gdal::read_any(dir.path("image.tif"), text_only), vorrask::Error);
}

}  // namespace

#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(GdalRasterRpc, NeedsTheGdalComponent) { GTEST_SKIP() << "built without the GDAL component"; }
#endif
