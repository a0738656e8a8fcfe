// GDAL's RPC metadata keys onto the record, field by field.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "vorrask/gdal_metadata.hpp"

namespace vorrask {

namespace {

// Compares without regard to case. Both strings must end together, so "LINE_OFF" doesn't match
// "LINE_OFFSET".
bool same_key(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The text up to the next blank, cut at 40 characters to keep messages short.
std::string token(const char* p) {
    std::string t;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)) && t.size() < 40) t += *p++;
    return t;
}

// A view of the items with lookups that throw on bad content. It keeps references, so the items
// and the source name must outlive it.
class Metadata {
public:
    Metadata(const MetadataItems& items, const std::string& source)
        : items_(items), source_(source) {}

    // The first item of the key, as GDAL's CSLFetchNameValue finds it.
    const std::string* find(const char* key) const {
        // A linear search in list order: where a key occurs twice, the later item is ignored.
        for (const auto& item : items_)
            if (same_key(item.first, key)) return &item.second;
        return nullptr;
    }
    bool has(const char* key) const { return find(key) != nullptr; }

    // Numbers of one field: exactly `count`, each optionally followed by a
    // unit word.
    void numbers(const char* key, double* out, int count) const {
        // Walks the value with one pointer: skip blanks, read a number, then step over a unit word
        // if one follows. "15834 pixels" gives one number, and an empty value gives none and fails
        // the count at the end.
        const std::string* found = find(key);
        if (!found) fail(key, "is missing");
        const char* value = found->c_str();
        const char* p = value;
        int n = 0;
        for (;;) {
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (!*p) break;
            // strtod reports a value out of range through errno but doesn't clear it on success,
            // so an old ERANGE would otherwise reject a good number.
            errno = 0;
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            // A number must end at a blank or at the end of the value, so "12abc" is refused
            // rather than read as 12.
            if (end == p || !std::isfinite(v) || errno == ERANGE ||
                (*end && !std::isspace(static_cast<unsigned char>(*end))))
                fail(key, "holds \"" + token(p) + "\", which is not a finite number");
            // Tested before the store, because `out` has room for `count` values only.
            if (n == count) fail(key, "holds more than " + std::to_string(count) + " numbers");
            out[n++] = v;
            p = end;
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            char* word_end = nullptr;
            // Probes whether the next word reads as a number. In "1 nan" it does, so the word
            // isn't skipped as a unit; the next turn of the loop reads it and rejects it as not
            // finite.
            std::strtod(p, &word_end);
            // A unit word, unless it reads as a number ("inf", "nan").
            if (std::isalpha(static_cast<unsigned char>(*p)) && word_end == p) {
                while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
                // A unit is letters only: "12 m/s" stops at the slash and is an error.
                if (*p && !std::isspace(static_cast<unsigned char>(*p)))
                    fail(key, "holds \"" + token(value) + "\", which is not a number and unit");
            }
        }
        if (n != count)
            fail(key, "holds " + std::to_string(n) + " number" + (n == 1 ? "" : "s") +
                          ", expected " + std::to_string(count));
    }

    double number(const char* key) const {
        double v = 0;
        numbers(key, &v, 1);
        return v;
    }
    // Absence leaves *out as it was, but a key that is present must still hold one valid number.
    void optional(const char* key, double* out) const {
        if (has(key)) *out = number(key);
    }

    [[noreturn]] void fail(const char* key, const std::string& what) const {
        throw Error(source_ + ": RPC metadata field " + key + " " + what);
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw Error(source_ + ": RPC metadata " + what);
    }

private:
    const MetadataItems& items_;
    const std::string& source_;
};

// Each coefficient block is a single key here, with its 20 numbers in one value, so 14 keys cover
// the 90 required fields.
const char* const kRequired[] = {
    "LINE_OFF",       "SAMP_OFF",       "LAT_OFF",        "LONG_OFF",      "HEIGHT_OFF",
    "LINE_SCALE",     "SAMP_SCALE",     "LAT_SCALE",      "LONG_SCALE",    "HEIGHT_SCALE",
    "LINE_NUM_COEFF", "LINE_DEN_COEFF", "SAMP_NUM_COEFF", "SAMP_DEN_COEFF"};

const char* const kGroundKeys[] = {"MIN_LONG", "MAX_LONG", "MIN_LAT", "MAX_LAT"};

}  // namespace

// Checks that the required keys are present before parsing any value, then fills the record field
// by field. An exception leaves no half-filled model behind, since the model is returned only at
// the end.
RpcModel rpc_from_gdal_metadata(const MetadataItems& items, const std::string& source) {
    const Metadata md(items, source);
    std::string missing;
    int missing_count = 0;
    // Gathers all the missing keys first, so that one message names them all instead of one per
    // attempt.
    for (const char* key : kRequired)
        if (!md.has(key)) {
            missing += (missing.empty() ? "" : ", ") + std::string(key);
            ++missing_count;
        }
    // With a single key missing, `missing` is exactly that key, so it can serve as the field name
    // in the message.
    if (missing_count == 1) md.fail(missing.c_str(), "is missing");
    if (missing_count > 1) md.fail("fields " + missing + " are missing");

    RpcModel m;
    _rpc_2& r = m.rpc;
    r.LINE_OFF = md.number("LINE_OFF");
    r.SAMP_OFF = md.number("SAMP_OFF");
    r.LAT_OFF = md.number("LAT_OFF");
    r.LONG_OFF = md.number("LONG_OFF");
    r.HEIGHT_OFF = md.number("HEIGHT_OFF");
    r.LINE_SCALE = md.number("LINE_SCALE");
    r.SAMP_SCALE = md.number("SAMP_SCALE");
    r.LAT_SCALE = md.number("LAT_SCALE");
    r.LONG_SCALE = md.number("LONG_SCALE");
    r.HEIGHT_SCALE = md.number("HEIGHT_SCALE");
    md.numbers("LINE_NUM_COEFF", r.LINE_NUM_COEFF, 20);
    md.numbers("LINE_DEN_COEFF", r.LINE_DEN_COEFF, 20);
    md.numbers("SAMP_NUM_COEFF", r.SAMP_NUM_COEFF, 20);
    md.numbers("SAMP_DEN_COEFF", r.SAMP_DEN_COEFF, 20);
    // These keys may be absent; the record then keeps its initial values.
    md.optional("CL0", &r.CL0);
    md.optional("CLS", &r.CLS);
    md.optional("CLL", &r.CLL);
    md.optional("CS0", &r.CS0);
    md.optional("CSS", &r.CSS);
    md.optional("CSL", &r.CSL);
    md.optional("ERR_BIAS", &m.err_bias);
    md.optional("ERR_RAND", &m.err_rand);

    int ground = 0;
    for (const char* key : kGroundKeys) ground += md.has(key) ? 1 : 0;
    // Either none or all four bounds must be given. This is stricter than RpcFields::fill, which
    // ignores a partial set.
    if (ground != 0 && ground != 4)
        md.fail("ground extent needs all of MIN_LONG, MAX_LONG, MIN_LAT, MAX_LAT");
    if (ground == 4) {
        m.has_ground_domain = true;
        m.ground_domain.min_lon = md.number("MIN_LONG");
        m.ground_domain.max_lon = md.number("MAX_LONG");
        m.ground_domain.min_lat = md.number("MIN_LAT");
        m.ground_domain.max_lat = md.number("MAX_LAT");
    }
    m.source = source;
    return m;
}

}  // namespace vorrask
