/*
 * Parses white-space separated coordinate lines and writes the results back with the trailing text
 * kept. parse_coord_line sorts a line into passthrough, numbers plus rest, or a FieldError, which
 * describe_field_error turns into a message. The rest and the error text are views into the input
 * line, so the line's buffer must outlive them. The two writers produce the same layout, one into
 * a growing string and the other into memory the caller has sized.
 */
#include "coord_lines.h"

#include <algorithm>

#include "cli.h"

namespace vtool {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The first bytes of text, not cutting a UTF-8 sequence in two.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to that character's
    // first byte. With a two-byte character at bytes 31 and 32 and a limit of 32, the result is 31
    // bytes long.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Bytes of a long field that a message quotes.
constexpr std::size_t kQuotedPrefixBytes = 32;
}  // namespace

bool parse_coord_line(std::string_view line, const Columns& columns, CoordLine* out,
                      FieldError* error) {
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    *out = CoordLine();
    std::size_t pos = 0;
    while (pos < line.size() && is_space(line[pos])) ++pos;
    if (pos == line.size() || line[pos] == '#') {
        out->passthrough = true;
        return true;
    }
    // pos moves past a field only once it has been read as a number, so on leaving the loop it
    // marks where the rest begins. For "116.3 39.9 abc" with an optional third column, count is 2
    // and the rest is "abc".
    for (std::size_t field = 0; field < columns.names.size() && field < kMaxColumns; ++field) {
        while (pos < line.size() && is_space(line[pos])) ++pos;
        // Plain decimals are read in one pass; anything else as a token.
        const char* first = line.data() + pos;
        const char* last = line.data() + line.size();
        double value = 0;
        const char* stop = first != last && *first != '+' ? scan_exact_decimal(first, last, &value)
                                                          : nullptr;
        // The scan must end at white space or the line's end. For "12abc" it could stop at the
        // 'a', and accepting 12 would push "abc" into the next field; instead the whole token is
        // judged below.
        if (stop != nullptr && (stop == last || is_space(*stop))) {
            out->values[out->count++] = value;
            pos = static_cast<std::size_t>(stop - line.data());
            continue;
        }
        std::size_t end = pos;
        while (end < line.size() && !is_space(line[end])) ++end;
        const std::string_view token = line.substr(pos, end - pos);
        if (!token.empty() && parse_double(token, &value)) {
            out->values[out->count++] = value;
            pos = end;
            continue;
        }
        // A line that ends too early arrives here with an empty token, which describe_field_error
        // reports as missing.
        if (field < columns.required) {
            error->field = field + 1;
            error->name = columns.names[field];
            error->text = token;
            return false;
        }
        break;  // an optional column that is not a number: it starts the rest
    }
    while (pos < line.size() && is_space(line[pos])) ++pos;
    out->rest = line.substr(pos);
    return true;
}

std::string quote_field(std::string_view text) {
    // The limit for quoting in full (40) is above the prefix length (32), so a shortened field
    // really loses text: one of 41 bytes shows at most 32 of them, then "(41 bytes)".
    if (text.size() <= kQuotedFieldBytes) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(utf8_prefix(text, kQuotedPrefixBytes)) + "...\" (" +
           std::to_string(text.size()) + " bytes)";
}

// Gives, for example, pts.txt:7: field 2 (latitude) "abc": expected a number.
std::string describe_field_error(const std::string& source, long line_no, const FieldError& e) {
    std::string text = source + ":" + std::to_string(line_no) + ": field " +
                       (e.field == 0 ? e.name : std::to_string(e.field) + " (" + e.name + ")");
    if (e.text.empty())
        text += " is missing";
    else
        text += " " + quote_field(e.text);
    return text + ": expected a number";
}

void append_coord_line(std::string& out, const double* values, std::size_t count,
                       std::string_view rest, int precision) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        append_number(out, values[i], precision);
    }
    if (!rest.empty()) {
        out += ' ';
        out.append(rest.data(), rest.size());
    }
}

// Nothing is bounds-checked against the whole buffer. The room asked for includes count bytes for
// blanks: two values and a rest need one between the numbers and one before the rest.
char* write_coord_line(char* p, const double* values, std::size_t count, std::string_view rest,
                       int precision) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i) *p++ = ' ';
        p = write_number(p, p + kNumberRoom, values[i], precision);
    }
    if (!rest.empty()) {
        *p++ = ' ';
        p = std::copy(rest.begin(), rest.end(), p);
    }
    return p;
}

std::string_view passthrough_text(std::string_view line) {
    // Drops a single '\r' and keeps other trailing blanks, so a copied comment line stays as
    // written.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace vtool
