// The containers beside GDAL: GDAL's reading of the same sidecar gives the
// same doubles and its RPC transformer the same pixels (less its half-pixel
// corner convention); what GDAL writes reads back to the same doubles, and
// what Vorrask writes GDAL reads to the same doubles.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL

#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "formats_support.h"
#include "tool_process.h"
#include "vorrask/gdal.hpp"

namespace {

using formatstest::same_doubles;
using vorrask::RpcFormat;
using vorrask::RpcModel;

// A raster name beside which GDAL looks for the sidecar of each container.
struct Layout {
    const char* raster;
    const char* sidecar;
};
Layout layout_for(RpcFormat f) {
    switch (f) {
        case RpcFormat::Rpb: return {"image.tif", "image.RPB"};
        case RpcFormat::DigitalGlobeXml: return {"image.TIF", "image.XML"};
        case RpcFormat::DimapV2: return {"IMG_PHR1A_P_TEST_R1C1.TIF", "RPC_PHR1A_P_TEST.XML"};
        case RpcFormat::DimapV3: return {"IMG_PNEO3_P_TEST_R1C1.TIF", "RPC_PNEO3_P_TEST.XML"};
        default: return {"image.tif", "image_rpc.txt"};
    }
}

void make_raster(const std::string& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 16, 16, 1, GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr);
    GDALClose(ds);
}

// GDAL's RPC reading of a raster (its sidecars included).
bool gdal_rpc(const std::string& raster, GDALRPCInfoV2* info) {
    GDALDatasetH ds = GDALOpen(raster.c_str(), GA_ReadOnly);
    if (!ds) return false;
    const bool ok = GDALExtractRPCInfoV2(GDALGetMetadata(ds, "RPC"), info);
    GDALClose(ds);
    return ok;
}

void expect_same_as_gdal(const GDALRPCInfoV2& g, const RpcModel& m) {
    const _rpc_2& r = m.rpc;
    EXPECT_EQ(g.dfLINE_OFF, r.LINE_OFF);
    EXPECT_EQ(g.dfSAMP_OFF, r.SAMP_OFF);
    EXPECT_EQ(g.dfLAT_OFF, r.LAT_OFF);
    EXPECT_EQ(g.dfLONG_OFF, r.LONG_OFF);
    EXPECT_EQ(g.dfHEIGHT_OFF, r.HEIGHT_OFF);
    EXPECT_EQ(g.dfLINE_SCALE, r.LINE_SCALE);
    EXPECT_EQ(g.dfSAMP_SCALE, r.SAMP_SCALE);
    EXPECT_EQ(g.dfLAT_SCALE, r.LAT_SCALE);
    EXPECT_EQ(g.dfLONG_SCALE, r.LONG_SCALE);
    EXPECT_EQ(g.dfHEIGHT_SCALE, r.HEIGHT_SCALE);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(g.adfLINE_NUM_COEFF[k], r.LINE_NUM_COEFF[k]) << k;
        EXPECT_EQ(g.adfLINE_DEN_COEFF[k], r.LINE_DEN_COEFF[k]) << k;
        EXPECT_EQ(g.adfSAMP_NUM_COEFF[k], r.SAMP_NUM_COEFF[k]) << k;
        EXPECT_EQ(g.adfSAMP_DEN_COEFF[k], r.SAMP_DEN_COEFF[k]) << k;
    }
    if (!std::isnan(m.err_bias)) {
        EXPECT_EQ(g.dfERR_BIAS, m.err_bias);
    }
    if (!std::isnan(m.err_rand)) {
        EXPECT_EQ(g.dfERR_RAND, m.err_rand);
    }
}

// Largest distance in pixels between Vorrask's projection and GDAL's
// transformer less its half pixel, over the validity volume.
double worst_against_gdal(GDALRPCInfoV2 info, const _rpc_2& r) {
    void* t = GDALCreateRPCTransformerV2(&info, FALSE, 0.0, nullptr);
    double worst = 0;
    for (int i = 0; i <= 6; ++i)
        for (int j = 0; j <= 6; ++j)
            for (int k = 0; k <= 3; ++k) {
                double x = r.LONG_OFF + std::fabs(r.LONG_SCALE) * (i / 3.0 - 1);
                double y = r.LAT_OFF + std::fabs(r.LAT_SCALE) * (j / 3.0 - 1);
                double z = r.HEIGHT_OFF + std::fabs(r.HEIGHT_SCALE) * (k / 1.5 - 1);
                double s = 0, l = 0;
                CLASS_RFM().BackProjectionRMF(r, &s, &l, x, y, z);
                int ok = 0;
                GDALRPCTransform(t, TRUE, 1, &x, &y, &z, &ok);
                if (!ok) worst = HUGE_VAL;
                else worst = std::max(worst, std::hypot(x - 0.5 - s, y - 0.5 - l));
            }
    GDALDestroyRPCTransformer(t);
    return worst;
}

// The sidecar beside a raster in a scratch folder, as GDAL finds it.
std::string place_sidecar(const tooltest::Scratch& dir, RpcFormat f, const std::string& text) {
    const Layout l = layout_for(f);
    formatstest::spit(dir.path(l.sidecar), text);
    make_raster(dir.path(l.raster));
    return dir.path(l.raster);
}

// GDAL's copy of a raster with the RPC written as sidecar (RPCTXT=YES or RPB=YES).
std::string gdal_reexport(const std::string& raster, const std::string& out, const char* option) {
    char** argv = nullptr;
    argv = CSLAddString(argv, "-co");
    argv = CSLAddString(argv, option);
    GDALTranslateOptions* o = GDALTranslateOptionsNew(argv, nullptr);
    CSLDestroy(argv);
    GDALDatasetH src = GDALOpen(raster.c_str(), GA_ReadOnly);
    GDALDatasetH dst = src ? GDALTranslate(out.c_str(), src, o, nullptr) : nullptr;
    GDALTranslateOptionsFree(o);
    if (dst) GDALClose(dst);
    if (src) GDALClose(src);
    return dst ? out : "";
}

struct Case {
    std::string name;
    RpcFormat format;
    std::string text;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const auto& s : formatstest::kSamples) {
        const std::string path = fixtures::rpc_sample(s.file);
        if (!path.empty()) out.push_back({s.file, s.format, formatstest::slurp(path)});
    }
    out.push_back({"DigitalGlobe XML fixture", RpcFormat::DigitalGlobeXml,
                   fixtures::dg_xml_of(formatstest::awkward_rpc(), 2.75)});
    out.push_back({"DIMAP v2 fixture", RpcFormat::DimapV2, formatstest::dimap_v2_of(formatstest::awkward_rpc())});
    return out;
}

TEST(FormatsGdal, SidecarsReadAndProjectAsGdal) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        tooltest::Scratch dir;
        const std::string raster = place_sidecar(dir, c.format, c.text);
        const RpcModel m = vorrask::read_rpc(dir.path(layout_for(c.format).sidecar));
        EXPECT_EQ(m.format, c.format);
        GDALRPCInfoV2 info;
        ASSERT_TRUE(gdal_rpc(raster, &info)) << "GDAL finds no RPC beside " << raster;
        expect_same_as_gdal(info, m);
        EXPECT_LT(worst_against_gdal(info, m.rpc), 1e-9);
    }
    if (cases().size() == 2) GTEST_SKIP() << "vendor RPC samples absent: the fixtures only";
}

TEST(FormatsGdal, GdalReexportsReadBackTheSame) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        tooltest::Scratch dir;
        const std::string raster = place_sidecar(dir, c.format, c.text);
        const RpcModel m = vorrask::read_rpc(dir.path(layout_for(c.format).sidecar));
        ASSERT_FALSE(gdal_reexport(raster, dir.path("txt.tif"), "RPCTXT=YES").empty());
        ASSERT_FALSE(gdal_reexport(raster, dir.path("rpb.tif"), "RPB=YES").empty());
        const RpcModel txt = vorrask::read_rpc(dir.path("txt_RPC.TXT"));
        const RpcModel rpb = vorrask::read_rpc(dir.path("rpb.RPB"));
        EXPECT_EQ(txt.format, RpcFormat::RpcText);
        EXPECT_EQ(rpb.format, RpcFormat::Rpb);
        EXPECT_TRUE(same_doubles(txt.rpc, m.rpc));
        EXPECT_TRUE(same_doubles(rpb.rpc, m.rpc));
    }
}

// GDAL's GeoTIFF copy carries the model in its RPC tag, which GDAL reports
// with 15 significant digits: the GDAL component reads what GDAL reports,
// and that is the sidecar's model to GDAL's digits. (The fixtures hold a
// subnormal coefficient, which that reader refuses; the vendor files only.)
TEST(FormatsGdal, GeoTiffTagReadsAsGdalReportsIt) {
    for (const Case& c : cases()) {
        if (c.format == RpcFormat::DimapV2 || c.format == RpcFormat::DigitalGlobeXml) continue;
        SCOPED_TRACE(c.name);
        tooltest::Scratch dir;
        const std::string raster = place_sidecar(dir, c.format, c.text);
        const RpcModel m = vorrask::read_rpc(dir.path(layout_for(c.format).sidecar));
        ASSERT_FALSE(gdal_reexport(raster, dir.path("tag.tif"), "PROFILE=GDALGeoTIFF").empty());
        ASSERT_FALSE(std::filesystem::exists(dir.path("tag_RPC.TXT")) || std::filesystem::exists(dir.path("tag.RPB")));
        const RpcModel tag = vorrask::gdal::read_raster_rpc(dir.path("tag.tif"));
        GDALRPCInfoV2 info;
        ASSERT_TRUE(gdal_rpc(dir.path("tag.tif"), &info));
        expect_same_as_gdal(info, tag);
        const double* a = &m.rpc.LINE_OFF;
        const double* t = &tag.rpc.LINE_OFF;
        for (std::size_t i = 0; i < offsetof(_rpc_2, RESERVED_1) / sizeof(double); ++i)
            EXPECT_NEAR(t[i], a[i], 1e-14 * std::fabs(a[i])) << i;
        EXPECT_LT(worst_against_gdal(info, m.rpc), 1e-6);
    }
}

// A raster made with GDAL's API carrying RPC metadata in full precision:
// the sidecars GDAL writes for it read back to those doubles.
TEST(FormatsGdal, RasterCreatedWithRpcMetadata) {
    tooltest::Scratch dir;
    RpcModel want;
    want.rpc = formatstest::awkward_rpc();
    want.err_bias = 3.5, want.err_rand = 0.75;
    // GDAL's own parse of Vorrask's GDAL-layout text gives its metadata items.
    const std::string text = vorrask::format_rpc(want, RpcFormat::RpcText);
    char** items = nullptr;
    const std::vector<std::string> lists = {"LINE_NUM_COEFF", "LINE_DEN_COEFF", "SAMP_NUM_COEFF", "SAMP_DEN_COEFF"};
    std::vector<std::string> list_values(4);
    for (std::size_t p = 0, q; p < text.size(); p = q + 1) {
        q = text.find('\n', p);
        const std::string line = text.substr(p, q - p);
        const std::string key = line.substr(0, line.find(':')), value = line.substr(line.find(':') + 2);
        bool coefficient = false;
        for (std::size_t b = 0; b < 4; ++b)
            if (key.rfind(lists[b] + "_", 0) == 0) {
                list_values[b] += (list_values[b].empty() ? "" : " ") + value;
                coefficient = true;
            }
        if (!coefficient) items = CSLSetNameValue(items, key.c_str(), value.c_str());
    }
    for (std::size_t b = 0; b < 4; ++b) items = CSLSetNameValue(items, lists[b].c_str(), list_values[b].c_str());

    GDALAllRegister();
    for (const char* option : {"RPCTXT=YES", "RPB=YES"}) {
        SCOPED_TRACE(option);
        const std::string raster = dir.path(std::string(option, 3) + ".tif");
        char** create = CSLAddString(nullptr, option);
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), raster.c_str(), 8, 8, 1, GDT_Byte, create);
        CSLDestroy(create);
        ASSERT_NE(ds, nullptr);
        GDALSetMetadata(ds, items, "RPC");
        GDALClose(ds);
        const std::string sidecar = option[1] == 'P' ? dir.path("RPC_RPC.TXT") : dir.path("RPB.RPB");
        const RpcModel got = vorrask::read_rpc(sidecar);
        EXPECT_TRUE(same_doubles(got.rpc, want.rpc));
        EXPECT_EQ(got.err_bias, 3.5);
        EXPECT_EQ(got.err_rand, 0.75);
    }
    CSLDestroy(items);
}

// What Vorrask writes, GDAL reads to the same doubles and projects alike.
TEST(FormatsGdal, WrittenSidecarsReadByGdal) {
    RpcModel m;
    m.rpc = formatstest::awkward_rpc();
    for (const bool with_err : {false, true}) {
        if (with_err) m.err_bias = 1.25, m.err_rand = 0.5;
        for (RpcFormat f : {RpcFormat::RpcText, RpcFormat::Rpb}) {
            SCOPED_TRACE(std::string(vorrask::format_name(f)) + (with_err ? " with ERR_*" : ""));
            tooltest::Scratch dir;
            const Layout l = layout_for(f);
            vorrask::write_rpc(dir.path(l.sidecar), m, f);
            make_raster(dir.path(l.raster));
            GDALRPCInfoV2 info;
            ASSERT_TRUE(gdal_rpc(dir.path(l.raster), &info));
            expect_same_as_gdal(info, m);
            EXPECT_LT(worst_against_gdal(info, m.rpc), 1e-9);
        }
    }
}

}  // namespace

#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(FormatsGdal, NeedsTheGdalComponent) { GTEST_SKIP() << "built without the GDAL component"; }
#endif
