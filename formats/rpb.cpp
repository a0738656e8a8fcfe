// DigitalGlobe/Maxar .RPB: "key = value;" statements, "( a, b, ... );"
// lists over several lines, the model in BEGIN_GROUP = IMAGE ... END_GROUP.
#include <cctype>
#include <string>
#include <vector>

#include "formats/containers.h"
#include "formats/fields.h"
#include "formats/text_lines.h"

namespace vorrask::detail {

namespace {

// Turns RPB text into an RpcModel and an RpcModel back into RPB text. For reading, a Lexer cuts
// the text into Tokens on demand and read_rpb takes one statement per turn: a key, "=", then a
// list or the words of one line. A stack of open groups tells it when it is inside the first
// top-level IMAGE group, whose values go through kKeys to numbered slots in RpcFields; these fill
// the model after the last statement. Tokens are views into the text, so the text has to outlive
// them.
struct Token {
    enum Kind { kWord, kString, kEquals, kSemicolon, kOpen, kClose, kComma, kEnd } kind = kEnd;
    std::string_view text;
    int line = 0;
};

// Holds one token of lookahead: peek() scans when nothing is held, and next() hands the held token
// out and marks the place empty. peek() returns a reference to current_, which the next scan
// overwrites, while next() returns a copy that stays good.
class Lexer {
public:
    explicit Lexer(std::string_view text, const std::string& source) : text_(text), source_(source) {}

    const Token& peek() {
        if (!has_) {
            current_ = scan();
            has_ = true;
        }
        return current_;
    }
    Token next() {
        peek();
        has_ = false;
        return current_;
    }

private:
    static bool is_delimiter(char c) {
        return c == '=' || c == ';' || c == '(' || c == ')' || c == ',' || c == '"' ||
               std::isspace(static_cast<unsigned char>(c));
    }
    Token scan() {
        for (;;) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
                // Line ends count as in TextLines: "\r\r\n" steps over both CRs and the LF and
                // adds one line, so messages give the right line for a file converted twice.
                if (text_[pos_] == '\n') {
                    ++line_;
                } else if (text_[pos_] == '\r') {
                    while (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\r') ++pos_;
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
                    ++line_;
                }
                ++pos_;
            }
            // A comment in ODL style runs to its end marker.
            if (text_.substr(pos_, 2) == "/*") {
                const std::size_t end = text_.find("*/", pos_ + 2);
                for (std::size_t i = pos_; i < (end == std::string_view::npos ? text_.size() : end); ++i)
                    if (text_[i] == '\n') ++line_;
                pos_ = end == std::string_view::npos ? text_.size() : end + 2;
                continue;
            }
            break;
        }
        Token t;
        t.line = line_;
        // pos_ does not move here, so every further scan gives kEnd again and callers may peek
        // past the end.
        if (pos_ >= text_.size()) return t;
        const char c = text_[pos_];
        const std::size_t start = pos_++;
        switch (c) {
            case '=': t.kind = Token::kEquals; break;
            case ';': t.kind = Token::kSemicolon; break;
            case '(': t.kind = Token::kOpen; break;
            case ')': t.kind = Token::kClose; break;
            case ',': t.kind = Token::kComma; break;
            case '"': {
                // pos_ is already past the opening quote, so the text excludes both quotes. With
                // "ab" opening at offset 10, end is 13, the text is 2 long and pos_ becomes 14.
                // t.line stays the line where the quote opened, even if the text spans several.
                const std::size_t end = text_.find('"', pos_);
                if (end == std::string_view::npos)
                    fail_at(source_, line_place(t.line), "a quoted text is not closed");
                for (std::size_t i = pos_; i < end; ++i)
                    if (text_[i] == '\n') ++line_;
                t.kind = Token::kString;
                t.text = text_.substr(pos_, end - pos_);
                pos_ = end + 1;
                return t;
            }
            // A word runs up to the next delimiter, so "-1.5E+3" stays one word.
            default:
                while (pos_ < text_.size() && !is_delimiter(text_[pos_])) ++pos_;
                t.kind = Token::kWord;
                break;
        }
        t.text = text_.substr(start, pos_ - start);
        return t;
    }

    std::string_view text_;
    const std::string& source_;
    std::size_t pos_ = 0;
    int line_ = 1;
    Token current_;
    bool has_ = false;
};

// Ignores case, so LINEOFFSET finds lineOffset. The casts matter because tolower is undefined for
// a negative char other than EOF.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct RpbKey {
    const char* name;
    int field;  // the first slot; lists fill 20
    bool list;
};
constexpr RpbKey kKeys[] = {
    {"errBias", kErrBias, false},      {"errRand", kErrRand, false},
    {"lineOffset", kLineOff, false},   {"sampOffset", kSampOff, false},
    {"latOffset", kLatOff, false},     {"longOffset", kLongOff, false},
    {"heightOffset", kHeightOff, false}, {"lineScale", kLineScale, false},
    {"sampScale", kSampScale, false},  {"latScale", kLatScale, false},
    {"longScale", kLongScale, false},  {"heightScale", kHeightScale, false},
    {"lineNumCoef", kLineNum, true},   {"lineDenCoef", kLineDen, true},
    {"sampNumCoef", kSampNum, true},   {"sampDenCoef", kSampDen, true},
};

const RpbKey* find_key(std::string_view name) {
    for (const RpbKey& k : kKeys)
        if (same_word(name, k.name)) return &k;
    return nullptr;
}

// The RPB name of a slot, for messages.
std::string rpb_label(int field) {
    // In a list the distance from the first slot gives the item, counted from 1: kLineNum + 4
    // becomes "lineNumCoef item 5".
    for (const RpbKey& k : kKeys) {
        if (!k.list && k.field == field) return k.name;
        if (k.list && field >= k.field && field < k.field + 20)
            return std::string(k.name) + " item " + std::to_string(field - k.field + 1);
    }
    return rpc_field_name(field);
}

Place at_line(int line) {
    Place p;
    p.line = line;
    return p;
}

// A value: one number, optionally followed by a unit word. `item` counts
// from 1 in a list, 0 for a single value.
void store_number(RpcFields& fields, int field, const std::vector<Token>& words,
                  std::string_view key, int item) {
    // Needs at least one word, which read_rpb checks first. The place is the number's own line,
    // not the key's, since a list may spread over many lines.
    const Place place = at_line(words.front().line);
    auto label = [key, item] {
        return std::string(key) + (item ? " item " + std::to_string(item) : std::string());
    };
    fields.set_text(field, words.front().text, place, label);
    // One number may carry one unit: "5 meters" passes, while "5 6" and "5 meters 6" fail.
    if (words.size() > 2 || (words.size() == 2 && !is_unit_word(words[1].text)))
        fields.fail(place, label() + " holds " + quoted(words[1].text) + " after its number");
}

}  // namespace

RpcModel read_rpb(std::string_view text, const std::string& source) {
    RpcFields fields(source, text);
    Lexer lex(text, source);
    std::vector<std::string> groups;
    int images = 0;      // IMAGE groups seen
    int image_line = 0;  // where the one read starts
    for (;;) {
        const Token key = lex.next();
        if (key.kind == Token::kEnd) break;
        if (key.kind == Token::kSemicolon) continue;
        const Place place = at_line(key.line);
        if (key.kind != Token::kWord) fields.fail(place, "expected a key, found " + quoted(key.text));
        // A bare END stops the reading and whatever follows is ignored. With "=" behind it, END is
        // handled like other keys.
        if (same_word(key.text, "END") && lex.peek().kind != Token::kEquals) break;
        if (lex.next().kind != Token::kEquals)
            fields.fail(place, "expected \"=\" after " + std::string(key.text));

        // The value: a list, or the words up to ";" or the end of the line.
        std::vector<std::vector<Token>> items(1);
        bool list = false;
        if (lex.peek().kind == Token::kOpen) {
            list = true;
            lex.next();
            for (;;) {
                const Token t = lex.next();
                if (t.kind == Token::kEnd)
                    fields.fail(place, "the list of " + std::string(key.text) + " is not closed");
                if (t.kind == Token::kClose) break;
                if (t.kind == Token::kComma) {
                    // A comma opens the next item, so 19 commas make 20 items, and "( )" leaves a
                    // single empty one.
                    items.emplace_back();
                } else if (t.kind == Token::kWord || t.kind == Token::kString) {
                    items.back().push_back(t);
                } else {
                    fields.fail(at_line(t.line), "unexpected " + quoted(t.text) + " in the list of " +
                                                        std::string(key.text));
                }
            }
        } else {
            // Words are taken from one line only, so a value without ";" does not swallow the key
            // on the line below.
            const int line = lex.peek().line;
            while ((lex.peek().kind == Token::kWord || lex.peek().kind == Token::kString) &&
                   lex.peek().line == line)
                items.back().push_back(lex.next());
        }
        if (lex.peek().kind == Token::kSemicolon) lex.next();

        const std::string_view first = items.front().empty() ? std::string_view() : items.front().front().text;
        if (same_word(key.text, "BEGIN_GROUP")) {
            groups.emplace_back(first);
            // The tests run left to right, so images counts only IMAGE groups at the top level. A
            // second one raises it to 2 and leaves image_line at the first.
            if (groups.size() == 1 && same_word(first, "IMAGE") && ++images == 1) image_line = key.line;
            continue;
        }
        if (same_word(key.text, "END_GROUP")) {
            // This relies on fail not returning, because pop_back on an empty vector is undefined.
            if (groups.empty()) fields.fail(place, "END_GROUP without BEGIN_GROUP");
            groups.pop_back();
            continue;
        }
        // Only keys directly inside the first IMAGE group go further: a nested group makes the
        // depth 2, and a second IMAGE makes images 2. The statements skipped here were parsed
        // above, so a syntax error in them still fails the read.
        if (groups.size() != 1 || !same_word(groups.front(), "IMAGE") || images != 1) continue;
        const RpbKey* k = find_key(key.text);
        if (!k) continue;  // keys the model does not use
        const std::string_view label = key.text;
        if (k->list != list)
            fields.fail(place, std::string(label) + (k->list ? " must be a list of 20 numbers in ( )" : " must be one number"));
        if (!list) {
            if (items.front().empty()) fields.fail(place, std::string(label) + " has no value");
            store_number(fields, k->field, items.front(), label, 0);
            continue;
        }
        // "( )" arrives as one empty item. Clearing it makes the message say that the list holds 0
        // numbers, not that item 1 is empty.
        if (items.size() == 1 && items.front().empty()) items.clear();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].empty())
                fields.fail(place, "the list of " + std::string(label) + " has an empty item " + std::to_string(i + 1));
        if (items.size() != 20)
            fields.fail(place, "the list of " + std::string(label) + " holds " + std::to_string(items.size()) +
                                   " numbers, expected 20");
        for (int i = 0; i < 20; ++i)
            store_number(fields, k->field + i, items[i], label, i + 1);
    }
    if (images == 0) fields.fail("", "no BEGIN_GROUP = IMAGE: not an RPB model");
    RpcModel m;
    fields.fill(&m, "group IMAGE (" + line_place(image_line) + ")", rpb_label);
    m.format = RpcFormat::Rpb;
    m.source = source;
    if (images > 1)
        m.note = "the file holds " + std::to_string(images) + " IMAGE groups; the first (" +
                 line_place(image_line) + ") was read";
    return m;
}

// Writes the layout read_rpb takes back: header values one per line, then four lists of 20. It
// does not test the numbers itself; format_rpc runs check_writable before calling it.
std::string write_rpb(const RpcModel& m) {
    const _rpc_2& r = m.rpc;
    std::string out = "satId = \"UNKNOWN\";\nbandId = \"UNKNOWN\";\nSpecId = \"RPC00B\";\nBEGIN_GROUP = IMAGE\n";
    auto scalar = [&out](const char* key, double v) {
        out += '\t';
        out += key;
        out += " = ";
        append_shortest(out, v);
        out += ";\n";
    };
    // NaN differs from itself, so an error value that is NaN gets no line.
    if (m.err_bias == m.err_bias) scalar("errBias", m.err_bias);
    if (m.err_rand == m.err_rand) scalar("errRand", m.err_rand);
    const struct {
        const char* key;
        double v;
    } header[10] = {{"lineOffset", r.LINE_OFF},     {"sampOffset", r.SAMP_OFF},
                    {"latOffset", r.LAT_OFF},       {"longOffset", r.LONG_OFF},
                    {"heightOffset", r.HEIGHT_OFF}, {"lineScale", r.LINE_SCALE},
                    {"sampScale", r.SAMP_SCALE},    {"latScale", r.LAT_SCALE},
                    {"longScale", r.LONG_SCALE},    {"heightScale", r.HEIGHT_SCALE}};
    for (const auto& h : header) scalar(h.key, h.v);
    const struct {
        const char* key;
        const double* c;
    } lists[4] = {{"lineNumCoef", r.LINE_NUM_COEFF}, {"lineDenCoef", r.LINE_DEN_COEFF},
                  {"sampNumCoef", r.SAMP_NUM_COEFF}, {"sampDenCoef", r.SAMP_DEN_COEFF}};
    for (const auto& l : lists) {
        out += '\t';
        out += l.key;
        out += " = (";
        // Items 0 to 18 end with a comma and item 19 with ");", which gives the 20 items the
        // reader insists on.
        for (int k = 0; k < 20; ++k) {
            out += "\n\t\t\t";
            append_shortest(out, l.c[k]);
            out += k < 19 ? "," : ");";
        }
        out += '\n';
    }
    out += "END_GROUP = IMAGE\nEND;\n";
    return out;
}

}  // namespace vorrask::detail
