// needs: formats/fields.h
// The reader of "KEY: value [unit]" RPC text (vendor _rpc.txt, GDAL
// _RPC.TXT) on arbitrary bytes, forced and by detection; see rpc_container_check.h for
// what is checked.
#include <cstddef>
#include <cstdint>

#include "rpc_container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::check_input(data, size, vorrask::RpcFormat::RpcText);
    return 0;
}
