// What every RPC container reader shares: the RPC00B fields by name, numbers
// as vendors write them, and messages that name the file, the place and the
// field.
#ifndef VORRASK_FORMATS_FIELDS_H
#define VORRASK_FORMATS_FIELDS_H

#include <string>
#include <string_view>

#include "vorrask/rpc_model.hpp"

namespace vorrask::detail {

// Field slots in the order of the RPC00B text layout.
enum RpcField : int {
    kLineOff = 0, kSampOff, kLatOff, kLongOff, kHeightOff,
    kLineScale, kSampScale, kLatScale, kLongScale, kHeightScale,
    kLineNum = 10, kLineDen = 30, kSampNum = 50, kSampDen = 70,  // 20 coefficients each
    kErrBias = 90, kErrRand,
    kMinLong, kMaxLong, kMinLat, kMaxLat,  // ground domain, as GDAL names it
    kFieldCount
};
constexpr int kRequiredFields = 90;  // the offsets, scales and coefficients

// The slot of a field named as the RPC text and DIMAP name it
// ("LINE_OFF", "SAMP_DEN_COEFF_7", "ERR_BIAS"); -1 for any other name.
int rpc_field_index(std::string_view key);
// The name of a slot as the RPC text names it.
std::string rpc_field_name(int field);

// A whole token as a finite number: optional sign (also '+'), zero padding,
// decimals, exponent. Reads exactly what strtod would, without the locale.
bool parse_number(std::string_view token, double* value);

// The shortest text that reads back as the same double.
void append_shortest(std::string& out, double value);

// "line N"; the place a message names.
std::string line_place(int line);
// The line of a byte offset in a text (from 1; CR, LF, CRLF and CR CR LF
// each end one line).
int line_of_offset(std::string_view text, std::size_t offset);

// The warning for a text whose last line has no line end, naming the
// line and the key it holds: the text may have been cut inside that line's
// value. "" for a text that ends with a line end (or with blanks after it).
std::string truncation_warning(std::string_view text, const std::string& source);

// An English error about one source: "<source>: <place>: <what>".
[[noreturn]] void fail_at(const std::string& source, const std::string& place, const std::string& what);

// The text of a token for a message: at most 40 characters, quoted.
std::string quoted(std::string_view token);

// Where a field was found. Kept as numbers and turned into words only for a
// message: "line N", or "element <NAME> (line N)" where `element` is set.
// `line` is known to the line-based readers; the XML reader gives the
// byte offset instead.
struct Place {
    const char* element = nullptr;
    std::size_t offset = 0;
    int line = 0;
};

// The fields of one model as a reader finds them, each at most once.
class RpcFields {
public:
    RpcFields(const std::string& source, std::string_view text) : source_(source), text_(text) {}

    // Stores a field read at `place`; a second value for it is an error.
    void set(int field, double value, Place place);
    // The same from the field's text, which must be a finite number.
    // `label()` is what the message calls the field (the file's own name
    // for it); it is called only for a message.
    template <class Label>
    void set_text(int field, std::string_view text, Place place, const Label& label) {
        double v = 0;
        if (!parse_number(text, &v))
            fail(place, std::string(label()) + " holds " + quoted(text) + ", which is not a finite number");
        if (has(field)) duplicate(field, place, label());
        value_[field] = v;
        place_[field] = place;
        has_[field] = true;
    }
    bool has(int field) const { return has_[field]; }
    double get(int field) const { return value_[field]; }

    // Fills the model's record, ERR_BIAS/ERR_RAND and the GDAL-style ground
    // domain; a missing offset, scale or coefficient is an error naming it,
    // and `scope` (e.g. "group IMAGE (line 4)") where it was looked for.
    void fill(RpcModel* model, const std::string& scope,
              std::string (*label)(int field) = nullptr) const;

    std::string describe(Place place) const;
    [[noreturn]] void fail(Place place, const std::string& what) const {
        fail_at(source_, describe(place), what);
    }
    [[noreturn]] void fail(const std::string& place, const std::string& what) const {
        fail_at(source_, place, what);
    }
    const std::string& source() const { return source_; }

private:
    [[noreturn]] void duplicate(int field, Place place, const std::string& label) const;

    const std::string& source_;
    std::string_view text_;
    double value_[kFieldCount] = {};
    Place place_[kFieldCount];
    bool has_[kFieldCount] = {};
};


}  // namespace vorrask::detail

#endif
