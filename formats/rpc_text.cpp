// "KEY: value [unit]" RPC text: the vendor _rpc.txt (ERR_* last) and GDAL's
// _RPC.TXT (ERR_* first), read by key in any order.
#include <string>

#include "formats/containers.h"
#include "formats/fields.h"
#include "formats/text_lines.h"

namespace vorrask::detail {

// Converts between "KEY: value" lines and an RpcModel. The reader splits each line at its first
// colon, looks the key up as a slot number, skips keys without a slot and hands the value to
// RpcFields, which fills the model once the lines are used up, so their order does not matter. The
// writer emits the same keys in a fixed order.
RpcModel read_key_text(std::string_view text, const std::string& source) {
    RpcFields fields(source, text);
    TextLines lines(text);
    std::string_view line;
    while (lines.next(&line)) {
        line = trimmed(line);
        if (line.empty()) continue;
        Place place;
        place.line = lines.number();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            fields.fail(place, "expected \"KEY: value\", found " + quoted(line));
        const std::string_view key = trimmed(line.substr(0, colon));
        const int field = rpc_field_index(key);
        if (field < 0) continue;  // other keys a vendor adds (SATID, BANDID, ...)
        std::string_view rest = line.substr(colon + 1);
        // take_word also moves rest past the value, so the next call yields the unit.
        const std::string_view value = take_word(&rest);
        auto label = [key] { return std::string(key); };
        if (value.empty()) fields.fail(place, label() + " has no value");
        fields.set_text(field, value, place, label);
        const std::string_view unit = take_word(&rest);
        // "LINE_OFF: 12 pixels" passes. "12 5" fails because 5 is not made of letters, and "12
        // pixels 5" fails because something is left after the unit.
        if (!unit.empty() && (!is_unit_word(unit) || !trimmed(rest).empty()))
            fields.fail(place, label() + " holds " + quoted(trimmed(line.substr(colon + 1))) +
                                   ", which is not one number and a unit");
    }
    RpcModel m;
    fields.fill(&m, "");
    m.format = RpcFormat::RpcText;
    m.source = source;
    return m;
}

// Error values come first, then ten header values and 80 coefficients, without units. The header
// array must stay in slot order, since its index selects the key.
std::string write_key_text(const RpcModel& m) {
    const _rpc_2& r = m.rpc;
    std::string out;
    out.reserve(4096);
    auto line = [&out](const std::string& key, double value) {
        out += key;
        out += ": ";
        append_shortest(out, value);
        out += '\n';
    };
    // False for NaN, so an error value that is not set is left out.
    if (m.err_bias == m.err_bias) line("ERR_BIAS", m.err_bias);
    if (m.err_rand == m.err_rand) line("ERR_RAND", m.err_rand);
    const double header[10] = {r.LINE_OFF,   r.SAMP_OFF,   r.LAT_OFF,   r.LONG_OFF,
                               r.HEIGHT_OFF, r.LINE_SCALE, r.SAMP_SCALE, r.LAT_SCALE,
                               r.LONG_SCALE, r.HEIGHT_SCALE};
    for (int i = 0; i < 10; ++i) line(rpc_field_name(i), header[i]);
    const double* const blocks[4] = {r.LINE_NUM_COEFF, r.LINE_DEN_COEFF, r.SAMP_NUM_COEFF,
                                     r.SAMP_DEN_COEFF};
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 20; ++k) line(rpc_field_name(kLineNum + 20 * b + k), blocks[b][k]);
    return out;
}

}  // namespace vorrask::detail
