// ReadRPCParameters on arbitrary bytes, through a real file. Beyond "no
// crash, no out-of-bounds access, no leak" it checks what the reader
// promises:
//   - the file reader and the in-memory parser agree, bit for bit;
//   - a refusal shows one message and leaves the record as it was;
//   - a success shows nothing and never touches the reserved blocks;
//   - whatever was read, the writer's text of it reads back to the same
//     values within the printed decimals.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "rfm/rpc_file.h"
#include "rfm/vorrask.h"

namespace {

std::string g_path;
int g_messages = 0;

void count_message(const char*) { ++g_messages; }

void remove_file() {
    if (!g_path.empty()) std::remove(g_path.c_str());
}

// A record whose every double is a distinct, recognisable value, so that a
// field written by mistake shows.
_rpc_2 patterned_record() {
    _rpc_2 r;
    double* d = reinterpret_cast<double*>(&r);
    for (int i = 0; i < 177; ++i) d[i] = -1000.0 - i;
    return r;
}

bool same_bits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// Written with D decimals and read back: within half a unit of the last
// printed decimal, plus rounding of the value itself.
bool reads_back(double written, double read, double decimals_unit) {
    if (std::isnan(written)) return std::isnan(read);
    if (std::isinf(written)) return read == written;
    return std::fabs(read - written) <= decimals_unit + 4e-16 * std::fabs(written);
}

void check_round_trip(const _rpc_2& r) {
    const std::string text = vorrask::detail::format_rpc_text(r);
    _rpc_2 back = patterned_record();
    if (!vorrask::detail::parse_rpc_text(text.data(), text.size(), &back)) std::abort();
    const double* w = reinterpret_cast<const double*>(&r);
    const double* b = reinterpret_cast<const double*>(&back);
    // Header and corrections carry 20 decimals, coefficients 25.
    auto check_range = [&](std::size_t first, std::size_t count, double unit) {
        for (std::size_t i = first; i < first + count; ++i)
            if (!reads_back(w[i], b[i], unit)) std::abort();
    };
    check_range(0, 10, 1e-20);
    check_range(offsetof(_rpc_2, LINE_NUM_COEFF) / sizeof(double), 40, 1e-25);
    check_range(offsetof(_rpc_2, SAMP_NUM_COEFF) / sizeof(double), 40, 1e-25);
    check_range(offsetof(_rpc_2, CL0) / sizeof(double), 6, 1e-20);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vorrask_rpc_fuzz_XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) std::abort();
    close(fd);
    g_path = pattern;
    std::atexit(remove_file);
    Set_Message_Box_Handler(count_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    const _rpc_2 before = patterned_record();
    _rpc_2 from_file = before;
    g_messages = 0;
    CLASS_RFM rfm;
    const int result = rfm.ReadRPCParameters(g_path.c_str(), &from_file);

    _rpc_2 from_memory = before;
    const bool parsed =
        vorrask::detail::parse_rpc_text(reinterpret_cast<const char*>(data), size, &from_memory);

    if (result != (parsed ? 1 : 0)) std::abort();
    if (!same_bits(&from_file, &from_memory, sizeof(_rpc_2))) std::abort();
    if (result == 0) {
        if (g_messages != 1) std::abort();
        if (!same_bits(&from_file, &before, sizeof(_rpc_2))) std::abort();
        return 0;
    }
    if (g_messages != 0) std::abort();
    if (!same_bits(from_file.RESERVED_1, before.RESERVED_1, sizeof(before.RESERVED_1)) ||
        !same_bits(from_file.RESERVED_2, before.RESERVED_2, sizeof(before.RESERVED_2)))
        std::abort();
    check_round_trip(from_file);
    return 0;
}
