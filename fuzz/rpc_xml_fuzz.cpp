// needs: formats/fields.h
// The readers of the XML containers (DigitalGlobe product XML, DIMAP v2 and
// v3) on arbitrary bytes, each forced and by detection; see
// rpc_container_check.h for what is checked.
#include <cstddef>
#include <cstdint>

#include "rpc_container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (vorrask::RpcFormat f : {vorrask::RpcFormat::DigitalGlobeXml, vorrask::RpcFormat::DimapV2,
                                 vorrask::RpcFormat::DimapV3})
        fuzzcheck::check_input(data, size, f);
    return 0;
}
