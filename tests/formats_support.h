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
#include "fixtures/rpc_xml.h"
#include "vorrask/rpc_model.hpp"

namespace formatstest {

using fixtures::dimap_v2_of;
using fixtures::number;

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
