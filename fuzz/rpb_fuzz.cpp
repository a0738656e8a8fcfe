// needs: formats/fields.h
// The reader of DigitalGlobe .RPB statements and lists on arbitrary bytes,
// forced and by detection; see rpc_container_check.h for
// what is checked.
#include <cstddef>
#include <cstdint>

#include "rpc_container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::check_input(data, size, vorrask::RpcFormat::Rpb);
    return 0;
}
