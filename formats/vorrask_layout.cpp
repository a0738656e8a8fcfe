// The project's own positional layout, through the reader and writer of
// ReadRPCParameters and WriteRPCParameters (rfm/rpc_file.cpp).
#include <cmath>

#include "formats/containers.h"
#include "formats/fields.h"
#include "rfm/rpc_file.h"

namespace vorrask::detail {

namespace {
// What a file that no reader recognised could have been.
const char kAccepted[] =
    "; no other container matches. Accepted: KEY: value RPC text (_rpc.txt, _RPC.TXT), "
    "DigitalGlobe .RPB and product XML, DIMAP v2 and v3 XML, Vorrask's own layout, and with "
    "GDAL any raster carrying RPC metadata";
}  // namespace

RpcModel read_vorrask_layout(std::string_view text, const std::string& source) {
    RpcModel m;
    RpcTextFailure failure;
    if (!parse_rpc_text(text.data(), text.size(), &m.rpc, &failure)) {
        // The items are taken by position: name the one that is missing or
        // not a number, where the scan stopped.
        const std::string field = rpc_field_name(failure.item);
        if (failure.offset >= text.size())
            fail_at(source, line_place(line_of_offset(text, failure.offset)),
                    "not an RPC file: it ends before " + field + " (the Vorrask layout holds 10 header "
                    "values and 80 coefficients in order, each after its key" + kAccepted + ")");
        fail_at(source, line_place(line_of_offset(text, failure.offset)),
                "not an RPC file: no key and number for " + field + " here (the Vorrask layout holds 10 "
                "header values and 80 coefficients in order, each after its key" + kAccepted + ")");
    }
    // The legacy reader takes any number a scan takes; a model must be finite.
    const double* v = &m.rpc.LINE_OFF;
    const int slots[10] = {kLineOff, kLineScale, kSampOff, kSampScale, kLongOff,
                           kLongScale, kLatOff, kLatScale, kHeightOff, kHeightScale};
    for (int i = 0; i < 10; ++i)
        if (!std::isfinite(v[i])) fail_at(source, "", rpc_field_name(slots[i]) + " is not a finite number");
    const double* const blocks[4] = {m.rpc.LINE_NUM_COEFF, m.rpc.LINE_DEN_COEFF,
                                     m.rpc.SAMP_NUM_COEFF, m.rpc.SAMP_DEN_COEFF};
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 20; ++k)
            if (!std::isfinite(blocks[b][k]))
                fail_at(source, "", rpc_field_name(kLineNum + 20 * b + k) + " is not a finite number");
    const double* c = &m.rpc.CL0;
    const char* const correction[6] = {"CL0", "CLS", "CLL", "CS0", "CSS", "CSL"};
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(c[i]))
            fail_at(source, "", std::string("correction ") + correction[i] + " is not a finite number");
    m.format = RpcFormat::Vorrask;
    m.source = source;
    return m;
}

std::string write_vorrask_layout(const RpcModel& m) {
    return format_rpc_text(m.rpc, RpcNumbers::kShortest);
}

}  // namespace vorrask::detail
