/*
 * Maps field names to slots and back, parses and prints numbers without the locale, and gathers
 * the fields of one model together with where each was found. A reader stores fields in RpcFields
 * in file order, and fill() then checks that the set is complete and copies it into an RpcModel.
 * Errors pass through fail_at, which throws, so a reader never goes on after a bad field. The name
 * tables, the RpcField enum and the pointer tables in fill() share one slot order and must change
 * together.
 */
#include "formats/fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "formats/text_lines.h"

namespace vorrask::detail {

namespace {

// Indexed by slot, so the order must match RpcField from kLineOff to kHeightScale.
const char* const kHeaderNames[10] = {"LINE_OFF",   "SAMP_OFF",   "LAT_OFF",    "LONG_OFF",
                                      "HEIGHT_OFF", "LINE_SCALE", "SAMP_SCALE", "LAT_SCALE",
                                      "LONG_SCALE", "HEIGHT_SCALE"};
const char* const kBlockNames[4] = {"LINE_NUM_COEFF_", "LINE_DEN_COEFF_", "SAMP_NUM_COEFF_",
                                    "SAMP_DEN_COEFF_"};
const char* const kExtraNames[6] = {"ERR_BIAS", "ERR_RAND", "MIN_LONG", "MAX_LONG", "MIN_LAT", "MAX_LAT"};

}  // namespace

// Coefficient names count from 1 and slots from 0: "SAMP_DEN_COEFF_7" is block 3, number 7, so 10
// + 60 + 6 = 76.
int rpc_field_index(std::string_view key) {
    for (int i = 0; i < 10; ++i)
        if (key == kHeaderNames[i]) return i;
    for (int i = 0; i < 6; ++i)
        if (key == kExtraNames[i]) return kErrBias + i;
    for (int b = 0; b < 4; ++b) {
        const std::string_view prefix = kBlockNames[b];
        if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = key.substr(prefix.size());
        int k = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), k);
        // The suffix must be a plain number from 1 to 20. A leading zero is refused, so
        // "LINE_NUM_COEFF_07" is no field and each slot has just one spelling.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || digits[0] == '0' ||
            k < 1 || k > 20)
            return -1;
        return kLineNum + 20 * b + (k - 1);
    }
    return -1;
}

// The reverse of rpc_field_index. The slot must lie from 0 to kFieldCount - 1; it isn't checked.
std::string rpc_field_name(int field) {
    if (field < 10) return kHeaderNames[field];
    if (field < kErrBias) {
        const int b = (field - kLineNum) / 20, k = (field - kLineNum) % 20 + 1;
        return kBlockNames[b] + std::to_string(k);
    }
    return kExtraNames[field - kErrBias];
}

bool parse_number(std::string_view token, double* value) {
    const char* first = token.data();
    const char* last = first + token.size();
    // from_chars doesn't accept a leading '+', so it is skipped here. A second sign is refused, or
    // "+-3" would pass as -3.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '+' || *first == '-')) return false;
    }
    // Digits, a point or a sign must start it: from_chars would also take
    // "nan" and "inf", which no container writes for a coefficient.
    if (first == last || !(std::strchr("0123456789.-", *first))) return false;
    double v = 0;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    // The whole token must be used up, so "12abc" fails. Values out of double's range fail through
    // r.ec, and "-inf", which gets past the first-character test, fails as not finite. *value is
    // written only on success.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

void append_shortest(std::string& out, double value) {
    // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
    // so the result isn't checked.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

std::string line_place(int line) { return "line " + std::to_string(line); }

int line_of_offset(std::string_view text, std::size_t offset) {
    int line = 1;
    const std::size_t end = offset < text.size() ? offset : text.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
        } else if (text[i] == '\r') {
            while (i + 1 < end && text[i + 1] == '\r') ++i;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line;
        }
    }
    return line;
}

std::string truncation_warning(std::string_view text, const std::string& source) {
    if (text.empty() || text.back() == '\n' || text.back() == '\r') return "";
    const std::size_t end = text.find_last_of("\r\n");
    // Without any line end the last line is the whole text.
    const std::size_t start = end == std::string_view::npos ? 0 : end + 1;
    std::string_view last = text.substr(start);
    std::string_view key = take_word(&last);
    if (key.empty()) return "";
    const std::size_t colon = key.find(':');
    if (colon != std::string_view::npos && colon > 0) key = key.substr(0, colon);  // "KEY:value"
    // A short key of letters, digits and underscores is shown bare; anything else goes through
    // quoted(), which masks control characters and limits the length.
    bool plain = key.size() <= 40;
    for (char c : key)
        plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    return source + ": " + line_place(line_of_offset(text, start)) + ": " +
           (plain ? std::string(key) : quoted(key)) +
           " is the last line and has no line end, as in a file cut short: its value may be incomplete";
}

void fail_at(const std::string& source, const std::string& place, const std::string& what) {
    throw Error(source + ": " + (place.empty() ? "" : place + ": ") + what);
}

std::string quoted(std::string_view token) {
    std::string s = "\"";
    for (char c : token.substr(0, 40)) s += (static_cast<unsigned char>(c) < 32 ? '?' : c);
    if (token.size() > 40) s += "...";
    return s + "\"";
}

std::string RpcFields::describe(Place place) const {
    const int line = place.line ? place.line : line_of_offset(text_, place.offset);
    if (!place.element) return line_place(line);
    return "element <" + std::string(place.element) + "> (" + line_place(line) + ")";
}

// Must run before place_[field] is overwritten, since the message names the first place as well.
void RpcFields::duplicate(int field, Place place, const std::string& label) const {
    fail(place, label + " is given twice (first at " + describe(place_[field]) + ")");
}

void RpcFields::set(int field, double value, Place place) {
    if (has(field)) duplicate(field, place, rpc_field_name(field));
    value_[field] = value;
    place_[field] = place;
    has_[field] = true;
}

// Checks everything before writing, so *m is unchanged when a required field is missing. The first
// gap in slot order is the one reported.
void RpcFields::fill(RpcModel* m, const std::string& scope, std::string (*label)(int)) const {
    for (int f = 0; f < kRequiredFields; ++f)
        if (!has(f))
            fail(scope, (label ? label(f) : rpc_field_name(f)) + " is missing");
    _rpc_2& r = m->rpc;
    double* const header[10] = {&r.LINE_OFF,   &r.SAMP_OFF,   &r.LAT_OFF,   &r.LONG_OFF,
                                &r.HEIGHT_OFF, &r.LINE_SCALE, &r.SAMP_SCALE, &r.LAT_SCALE,
                                &r.LONG_SCALE, &r.HEIGHT_SCALE};
    for (int i = 0; i < 10; ++i) *header[i] = value_[i];
    double* const blocks[4] = {r.LINE_NUM_COEFF, r.LINE_DEN_COEFF, r.SAMP_NUM_COEFF, r.SAMP_DEN_COEFF};
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 20; ++k) blocks[b][k] = value_[kLineNum + 20 * b + k];
    // Optional values are copied only where they were read, so the model otherwise keeps what it
    // held.
    if (has(kErrBias)) m->err_bias = value_[kErrBias];
    if (has(kErrRand)) m->err_rand = value_[kErrRand];
    // A partial set of bounds is passed over without an error.
    if (has(kMinLong) && has(kMaxLong) && has(kMinLat) && has(kMaxLat)) {
        m->has_ground_domain = true;
        m->ground_domain.min_lon = value_[kMinLong];
        m->ground_domain.max_lon = value_[kMaxLong];
        m->ground_domain.min_lat = value_[kMinLat];
        m->ground_domain.max_lat = value_[kMaxLat];
    }
}

}  // namespace vorrask::detail
