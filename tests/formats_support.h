// What the container tests share: the vendor samples, a record with the
// awkward values real files have, exact record comparison, and a DIMAP v2
// document written from a record.
#ifndef VORRASK_TESTS_FORMATS_SUPPORT_H
#define VORRASK_TESTS_FORMATS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/realistic_rpc.h"
#include "vorrask/rpc_model.hpp"

namespace formatstest {

struct Sample {
    const char* file;
    vorrask::RpcFormat format;
};
inline const Sample kSamples[] = {
    {"ikonos_tasmania_rpc.txt", vorrask::RpcFormat::RpcText},
    {"geoeye_paris_rpc.txt", vorrask::RpcFormat::RpcText},
    {"orbview_rpc.txt", vorrask::RpcFormat::RpcText},
    {"ikonos_montevideo_rpc.txt", vorrask::RpcFormat::RpcText},
    {"worldview3_rome.RPB", vorrask::RpcFormat::Rpb},
    {"pleiades_neo_rpc.xml", vorrask::RpcFormat::DimapV3},
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The offsets, scales and coefficients (and the correction) bit for bit.
inline bool same_doubles(const _rpc_2& a, const _rpc_2& b) {
    return std::memcmp(&a, &b, offsetof(_rpc_2, RESERVED_1)) == 0 &&
           std::memcmp(a.SAMP_NUM_COEFF, b.SAMP_NUM_COEFF, 40 * sizeof(double)) == 0 &&
           std::memcmp(&a.CL0, &b.CL0, 6 * sizeof(double)) == 0;
}

// A record with what real files carry and naive writers lose: negative
// scales, a first denominator coefficient other than 1, coefficients of
// very different sizes, values with no short decimal form.
inline _rpc_2 awkward_rpc() {
    _rpc_2 r = fixtures::realistic_rpc();
    r.LINE_SCALE = -r.LINE_SCALE;
    r.LAT_SCALE = -r.LAT_SCALE;
    r.LINE_DEN_COEFF[0] = 0.9731;
    r.SAMP_DEN_COEFF[0] = 1.0 / 3.0;
    r.SAMP_NUM_COEFF[0] *= 1.0 / 3.0;
    r.LINE_NUM_COEFF[19] = 1.2345678901234567e-13;
    r.SAMP_NUM_COEFF[13] = -7.0e-300;
    r.LINE_DEN_COEFF[7] = 5e-324;  // the smallest subnormal
    r.LONG_OFF = 0.1 + 0.2;
    return r;
}

inline std::string number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// A DIMAP v2 RPC document (Pleiades 1A/1B, SPOT 6/7 style) for record r, in
// the file's 1-based pixels: its LINE_OFF and SAMP_OFF are r's plus 1. The
// direct model's coefficients are arbitrary (only read back).
inline std::string dimap_v2_of(const _rpc_2& r, const char* profile = "PHR_SENSOR") {
    auto element = [](const std::string& name, double v) {
        return "<" + name + ">" + number(v) + "</" + name + ">\n";
    };
    auto block = [&](const char* prefix, const double* c) {
        std::string s;
        for (int k = 0; k < 20; ++k) s += element(prefix + std::to_string(k + 1), c[k]);
        return s;
    };
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Dimap_Document>\n"
                    "<Metadata_Identification>\n<METADATA_FORMAT version=\"2.0\">DIMAP</METADATA_FORMAT>\n"
                    "<METADATA_PROFILE>" + std::string(profile) + "</METADATA_PROFILE>\n"
                    "</Metadata_Identification>\n<Rational_Function_Model>\n<Global_RFM>\n<Direct_Model>\n";
    double direct[20] = {};
    for (int k = 0; k < 20; ++k) direct[k] = (k + 1) * 1e-3;
    s += block("SAMP_NUM_COEFF_", direct) + block("SAMP_DEN_COEFF_", r.SAMP_DEN_COEFF) +
         block("LINE_NUM_COEFF_", direct) + block("LINE_DEN_COEFF_", r.LINE_DEN_COEFF);
    s += "<ERR_BIAS_X>0.5</ERR_BIAS_X>\n</Direct_Model>\n<Inverse_Model>\n";
    s += block("SAMP_NUM_COEFF_", r.SAMP_NUM_COEFF) + block("SAMP_DEN_COEFF_", r.SAMP_DEN_COEFF) +
         block("LINE_NUM_COEFF_", r.LINE_NUM_COEFF) + block("LINE_DEN_COEFF_", r.LINE_DEN_COEFF);
    s += "<ERR_BIAS_ROW>0.1</ERR_BIAS_ROW>\n</Inverse_Model>\n<RFM_Validity>\n"
         "<Direct_Model_Validity_Domain>\n<FIRST_ROW>1</FIRST_ROW>\n<FIRST_COL>1</FIRST_COL>\n"
         "<LAST_ROW>10000</LAST_ROW>\n<LAST_COL>10000</LAST_COL>\n</Direct_Model_Validity_Domain>\n"
         "<Inverse_Model_Validity_Domain>\n";
    s += element("FIRST_LON", r.LONG_OFF - 0.05) + element("FIRST_LAT", r.LAT_OFF - 0.05) +
         element("LAST_LON", r.LONG_OFF + 0.05) + element("LAST_LAT", r.LAT_OFF + 0.05);
    s += "</Inverse_Model_Validity_Domain>\n";
    s += element("LONG_SCALE", r.LONG_SCALE) + element("LONG_OFF", r.LONG_OFF) +
         element("LAT_SCALE", r.LAT_SCALE) + element("LAT_OFF", r.LAT_OFF) +
         element("HEIGHT_SCALE", r.HEIGHT_SCALE) + element("HEIGHT_OFF", r.HEIGHT_OFF) +
         element("SAMP_SCALE", r.SAMP_SCALE) + element("SAMP_OFF", r.SAMP_OFF + 1) +
         element("LINE_SCALE", r.LINE_SCALE) + element("LINE_OFF", r.LINE_OFF + 1);
    s += "</RFM_Validity>\n</Global_RFM>\n</Rational_Function_Model>\n</Dimap_Document>\n";
    return s;
}

// The message of a read that must fail, or "" when it did not fail.
inline std::string read_error(const std::string& text, const std::string& name = "bad.rpc") {
    try {
        vorrask::parse_rpc(text, name);
    } catch (const vorrask::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace formatstest

#endif
