// What every RPC container fuzz target checks beyond "no crash, no leak":
// a refusal is a vorrask::Error naming the source; a model read is finite,
// carries its container and source, and every writer's text of it reads
// back to the same doubles.
#ifndef VORRASK_FUZZ_RPC_CONTAINER_CHECK_H
#define VORRASK_FUZZ_RPC_CONTAINER_CHECK_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vorrask/rpc_model.hpp"

namespace fuzzcheck {

inline bool same_doubles(const _rpc_2& a, const _rpc_2& b) {
    return std::memcmp(&a, &b, offsetof(_rpc_2, RESERVED_1)) == 0 &&
           std::memcmp(a.SAMP_NUM_COEFF, b.SAMP_NUM_COEFF, 40 * sizeof(double)) == 0 &&
           std::memcmp(&a.CL0, &b.CL0, 6 * sizeof(double)) == 0;
}

inline void check_model(const vorrask::RpcModel& m) {
    const double* header = &m.rpc.LINE_OFF;
    for (int i = 0; i < 10; ++i)
        if (!std::isfinite(header[i])) std::abort();
    for (const double* block : {m.rpc.LINE_NUM_COEFF, m.rpc.LINE_DEN_COEFF, m.rpc.SAMP_NUM_COEFF,
                                m.rpc.SAMP_DEN_COEFF})
        for (int k = 0; k < 20; ++k)
            if (!std::isfinite(block[k])) std::abort();
    if (m.source != "fuzz") std::abort();
    for (vorrask::RpcFormat f : {vorrask::RpcFormat::Vorrask, vorrask::RpcFormat::RpcText, vorrask::RpcFormat::Rpb}) {
        const std::string text = vorrask::format_rpc(m, f);
        const vorrask::RpcModel back = vorrask::parse_rpc(text, "fuzz");
        if (back.format != f || !same_doubles(back.rpc, m.rpc)) std::abort();
        if (f != vorrask::RpcFormat::Vorrask &&
            std::memcmp(&back.err_bias, &m.err_bias, sizeof(double)) != 0)
            std::abort();
    }
}

// Reads the bytes forced to `format` and by detection; both must either
// give a sound model or refuse with a message that names the source.
inline void check_input(const std::uint8_t* data, std::size_t size, vorrask::RpcFormat format) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vorrask::ReadOptions forced;
    forced.force_format = true;
    forced.format = format;
    for (const vorrask::ReadOptions& options : {forced, vorrask::ReadOptions()}) {
        try {
            const vorrask::RpcModel m = vorrask::parse_rpc(text, "fuzz", options);
            if (options.force_format && m.format != format) std::abort();
            check_model(m);
        } catch (const vorrask::Error& e) {
            if (std::strncmp(e.what(), "fuzz: ", 6) != 0) std::abort();
        }
    }
}

}  // namespace fuzzcheck

#endif
