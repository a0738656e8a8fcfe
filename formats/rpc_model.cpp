// The public entry points of vorrask/rpc_model.hpp: names of the
// containers, reading by detected or forced container, writing.
#include "vorrask/rpc_model.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/containers.h"
#include "formats/fields.h"
#include "rfm/file_write.h"
#include "rfm/input_file.h"
#include "rfm/message.h"
#include "rfm/rpc_file.h"

namespace vorrask {

namespace {

// Leads RPC text and files to the reader or writer of their container. read_rpc loads a file and
// passes its content to parse_rpc, which takes the forced container or detects one and calls the
// matching reader. In the other direction write_rpc gets the whole text from format_rpc, which has
// check_writable refuse unfit models before a writer runs, and only then touches the output file.
// The name table here serves both the lookup by name and the messages.
struct FormatName {
    RpcFormat format;
    const char* name;
};
constexpr FormatName kNames[] = {
    {RpcFormat::Vorrask, "vorrask"},       {RpcFormat::RpcText, "rpc-txt"},
    {RpcFormat::Rpb, "rpb"},               {RpcFormat::DigitalGlobeXml, "dg-xml"},
    {RpcFormat::DimapV2, "dimap-v2"},      {RpcFormat::DimapV3, "dimap-v3"},
    {RpcFormat::GdalRaster, "gdal"},
};

bool is_xml_format(RpcFormat f) {
    return f == RpcFormat::DigitalGlobeXml || f == RpcFormat::DimapV2 || f == RpcFormat::DimapV3;
}

// A model a writer refuses: a number that is not finite, or a correction the
// container cannot hold.
void check_writable(const RpcModel& m, RpcFormat format) {
    using namespace detail;
    const std::string who = m.source.empty() ? "model" : m.source;
    const _rpc_2& r = m.rpc;
    // The order has to follow the slot numbers, because index i is also what rpc_field_name gets
    // for the message.
    const double header[10] = {r.LINE_OFF,   r.SAMP_OFF,   r.LAT_OFF,   r.LONG_OFF,
                               r.HEIGHT_OFF, r.LINE_SCALE, r.SAMP_SCALE, r.LAT_SCALE,
                               r.LONG_SCALE, r.HEIGHT_SCALE};
    for (int i = 0; i < 10; ++i)
        if (!std::isfinite(header[i]))
            fail_at(who, "", "cannot be written: " + rpc_field_name(i) + " is not a finite number");
    const double* const blocks[4] = {r.LINE_NUM_COEFF, r.LINE_DEN_COEFF, r.SAMP_NUM_COEFF,
                                     r.SAMP_DEN_COEFF};
    // Block b and term k give the slot kLineNum + 20 * b + k, so term 3 of SAMP_NUM_COEFF (b = 2)
    // is kLineNum + 43. The blocks must therefore stay in slot order.
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 20; ++k)
            if (!std::isfinite(blocks[b][k]))
                fail_at(who, "", "cannot be written: " + rpc_field_name(kLineNum + 20 * b + k) +
                                     " is not a finite number");
    const double c[6] = {r.CL0, r.CLS, r.CLL, r.CS0, r.CSS, r.CSL};
    bool zero = true, finite = true;
    for (double v : c) zero = zero && v == 0, finite = finite && std::isfinite(v);
    // Tested before the container, since a NaN also clears the zero flag and would otherwise be
    // reported as a correction the container cannot hold.
    if (!finite) fail_at(who, "", "cannot be written: its image correction is not finite");
    if (format != RpcFormat::Vorrask && !zero)
        fail_at(who, "", std::string("cannot be written as ") + format_name(format) +
                             ": the model carries an image correction, which that container "
                             "cannot hold (fold it into the coefficients first)");
    // Only infinity is refused. NaN passes, and the RPB and key text writers leave such a value
    // out.
    for (double v : {m.err_bias, m.err_rand})
        if (std::isinf(v)) fail_at(who, "", "cannot be written: ERR_BIAS or ERR_RAND is infinite");
}

}  // namespace

const char* format_name(RpcFormat format) {
    for (const FormatName& n : kNames)
        if (n.format == format) return n.name;
    return "unknown";
}

// The match is exact, case included. format may be null when only the validity of the name
// matters, and it keeps its value when nothing matches.
bool parse_format_name(std::string_view name, RpcFormat* format) {
    for (const FormatName& n : kNames)
        if (name == n.name) {
            if (format) *format = n.format;
            return true;
        }
    return false;
}

RpcModel parse_rpc(std::string_view text, const std::string& name, const ReadOptions& options) {
    using namespace detail;
    if (text.size() > kMaxRpcFileBytes)
        fail_at(name, "", "larger than 16 MiB, which no RPC file is");
    // A UTF-8 byte order mark, which some editors put first, is no part of the content.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    RpcFormat format;
    if (options.force_format) {
        format = options.format;
    } else {
        switch (detect_container(text)) {
            case Container::kXml: return read_xml(text, name, nullptr);
            case Container::kRpb: format = RpcFormat::Rpb; break;
            case Container::kKeyText: format = RpcFormat::RpcText; break;
            // Text that detection does not place goes to the positional reader, whose error
            // message lists the accepted containers.
            default: format = RpcFormat::Vorrask; break;
        }
    }
    // The line-based layouts without an end marker cannot tell a file cut
    // inside its last value from a whole one: a last line without a line
    // end is the one sign, worth a warning.
    RpcModel model;
    // Only the first two cases leave the switch and reach the truncation check. RPB and XML return
    // directly, as their text has an end marker or closing tags.
    switch (format) {
        case RpcFormat::Vorrask: model = read_vorrask_layout(text, name); break;
        case RpcFormat::RpcText: model = read_key_text(text, name); break;
        case RpcFormat::Rpb: return read_rpb(text, name);
        case RpcFormat::GdalRaster:
            fail_at(name, "", "rasters are read through GDAL (vorrask/gdal.hpp), not as text");
        default:
            if (!is_xml_format(format)) fail_at(name, "", "unknown container");
            return read_xml(text, name, &format);
    }
    model.warning = truncation_warning(text, name);
    // The warning is both shown and kept in the model, so a caller can still find it there.
    if (!model.warning.empty()) show_message(("warning: " + model.warning).c_str());
    return model;
}

RpcModel read_rpc(const std::string& path, const ReadOptions& options) {
    using namespace detail;
    if (path.empty()) throw Error("an RPC file name is empty");
    std::string content;
    // Cleared so that a failure that sets no errno is not explained with a code left by an earlier
    // call.
    errno = 0;
    // Read once, through the descriptor a name like /dev/stdin denotes: a
    // stream gives its bytes only once.
    std::FILE* f = open_for_reading(path.c_str());
    const ReadOutcome outcome = f ? read_whole_stream(f, &content) : ReadOutcome::kCannotRead;
    if (outcome == ReadOutcome::kCannotRead) {
        // Saved at once, because building the message may allocate and change errno.
        const int e = errno;
        fail_at(path, "", std::string("cannot be read") + (e ? std::string(": ") + std::strerror(e) : ""));
    }
    if (outcome == ReadOutcome::kTooLarge) fail_at(path, "", "larger than 16 MiB, which no RPC file is");
    return parse_rpc(content, path, options);
}

std::string format_rpc(const RpcModel& model, RpcFormat format) {
    using namespace detail;
    if (format != RpcFormat::Vorrask && format != RpcFormat::RpcText && format != RpcFormat::Rpb)
        throw Error(std::string("RPC models are written as vorrask, rpc-txt or rpb, not as ") +
                    format_name(format));
    // The container test comes first, so the check and the switch below see just three formats,
    // and the default case there can only be RPB.
    check_writable(model, format);
    switch (format) {
        case RpcFormat::Vorrask: return write_vorrask_layout(model);
        case RpcFormat::RpcText: return write_key_text(model);
        default: return write_rpb(model);
    }
}

void write_rpc(const std::string& path, const RpcModel& model, RpcFormat format) {
    if (path.empty()) throw Error("the output RPC file name is empty");
    const std::string text = format_rpc(model, format);  // refusals come before any byte is written
    detail::WriteResult result;
    try {
        result = detail::write_whole_file(path.c_str(), text);
    } catch (const std::bad_alloc&) {
        result = detail::WriteResult();
    }
    if (result.ok()) return;
    // An error code of 0 adds no reason to the message.
    const std::string reason = result.error ? std::string(" (") + std::strerror(result.error) + ")" : "";
    // The two failures are told apart because they leave the user in different positions: here the
    // old content may be lost, below it is still in place.
    if (result.state == detail::WriteResult::kPartlyWritten)
        detail::fail_at(path, "", "the RPC file could not be written completely" + reason +
                                      "; it may now hold part of the new text");
    detail::fail_at(path, "", "the RPC file could not be written" + reason +
                                  "; nothing was written (a file already there keeps its content)");
}

}  // namespace vorrask
