/*
 * Splits, scans and writes comma separated text in two dialects. trim_blanks and split_csv handle
 * the plain one, where a quote is an ordinary character. For the quoted one, CsvRecordEnds finds
 * where a record stops, split_csv_record cuts it into raw views, and csv_value removes the quotes;
 * csv_field goes the other way. The scanner and the splitter must agree on what opens and closes a
 * quoted field, or records would be cut in the wrong place.
 */
#include "csv.h"

#include <cstring>

namespace vtool {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
}  // namespace

std::string trim_blanks(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::vector<std::string> split_csv(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        // After the last comma the length computed from npos is huge, and substr clips it to the
        // end of the line. Empty fields are kept: "a,,b," gives four, and an empty line gives one.
        fields.push_back(trim_blanks(line.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// The views are valid only as long as the record's text. On failure, fields holds those before the
// malformed one, which is why its size serves as the bad index.
bool split_csv_record(std::string_view record, std::vector<std::string_view>* fields,
                      std::size_t* bad_field, const char** why) {
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    fields->clear();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t start = pos;
        if (pos < record.size() && record[pos] == '"') {
            // A quoted field ends at a quote that is not doubled.
            ++pos;
            for (;;) {
                const std::size_t quote = record.find('"', pos);
                if (quote == std::string_view::npos) {
                    *bad_field = fields->size();
                    *why = "a quoted field without its closing quote";
                    return false;
                }
                if (quote + 1 < record.size() && record[quote + 1] == '"') {
                    pos = quote + 2;
                    continue;
                }
                pos = quote + 1;
                break;
            }
            if (pos < record.size() && record[pos] != ',') {
                *bad_field = fields->size();
                *why = "text after the closing quote (a quote inside a quoted field is written "
                       "twice)";
                return false;
            }
        } else {
            // A quote after the first character of an unquoted field is plain text, so 5"x is
            // accepted as it stands.
            const std::size_t comma = record.find(',', pos);
            pos = comma == std::string_view::npos ? record.size() : comma;
        }
        fields->push_back(record.substr(start, pos - start));
        // Tested before the comma is skipped, so a record ending in a comma goes round once more
        // and yields a final empty field.
        if (pos == record.size()) return true;
        ++pos;  // the comma
    }
}

// After npos, go on at the old end of the text: state_ already covers the bytes before it, and
// scanning them twice would miscount quotes. In "a""b" followed by a line end, the quote at 2
// gives kQuoteInQuoted, the one at 3 returns to kQuoted, the one at 5 closes the field, and 6 is
// returned.
std::size_t CsvRecordEnds::find(std::string_view text, std::size_t pos) {
    // The states of split_csv_record: a quote opens a quoted field only at
    // the field's start, and a doubled quote stays inside it. Outside
    // quotes the text is searched for a line end and for a quote before
    // it; between two of those only the last byte says the state (a comma:
    // a field starts).
    const char* const data = text.data();
    const std::size_t size = text.size();
    auto after = [&](std::size_t from, std::size_t to) {
        // An empty range leaves the state alone, which is how two adjacent quotes are recognised,
        // even when the text read so far ended between them.
        if (to > from) state_ = data[to - 1] == ',' ? kFieldStart : kUnquoted;
    };
    while (pos < size) {
        if (state_ == kQuoted) {
            const void* quote = std::memchr(data + pos, '"', size - pos);
            if (quote == nullptr) return std::string_view::npos;
            pos = static_cast<std::size_t>(static_cast<const char*>(quote) - data) + 1;
            // Whether this quote closes the field or is the first of a pair depends on the next
            // byte, which may not have been read yet, so the question is kept as a state.
            state_ = kQuoteInQuoted;
            continue;
        }
        const void* nl = std::memchr(data + pos, '\n', size - pos);
        const std::size_t stop =
            nl == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nl) - data);
        const void* found = std::memchr(data + pos, '"', stop - pos);
        if (found == nullptr) {
            if (nl != nullptr) {
                // Already set for the next record, so a caller going on just after the line end
                // need not call restart().
                state_ = kFieldStart;
                return stop;
            }
            after(pos, stop);
            return std::string_view::npos;
        }
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        after(pos, quote);
        if (state_ != kUnquoted) state_ = kQuoted;  // opens a field, or is doubled
        pos = quote + 1;
    }
    return std::string_view::npos;
}

std::string csv_value(std::string_view raw) {
    // An unquoted field is returned unchanged, blanks included. A quoted one is taken to be well
    // formed, as split_csv_record leaves it; the loop stops short of the closing quote.
    if (raw.size() < 2 || raw.front() != '"') return std::string(raw);
    std::string value;
    value.reserve(raw.size() - 2);
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        value += raw[i];
        if (raw[i] == '"') ++i;  // the second of a doubled quote
    }
    return value;
}

std::string csv_field(std::string_view value) {
    // Blanks at either end are quoted too, so that a reader that trims plain fields keeps them. An
    // empty value stays empty, and a"b becomes "a""b".
    const bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!value.empty() && (blank(value.front()) || blank(value.back())));
    if (!quote) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

}  // namespace vtool
