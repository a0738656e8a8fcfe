// The lines of a text whatever its line ends: LF, CRLF, CR CR LF (a CRLF
// file that went through a second conversion) or a lone CR.
#ifndef VORRASK_FORMATS_TEXT_LINES_H
#define VORRASK_FORMATS_TEXT_LINES_H

#include <string_view>

namespace vorrask::detail {

class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}

    // The next line without its end; false after the last one.
    bool next(std::string_view* line) {
        if (pos_ >= text_.size()) return false;
        ++number_;
        const std::size_t start = pos_;
        std::size_t i = start;
        while (i < text_.size() && text_[i] != '\n' && text_[i] != '\r') ++i;
        *line = text_.substr(start, i - start);
        while (i < text_.size() && text_[i] == '\r') ++i;
        if (i < text_.size() && text_[i] == '\n') ++i;
        pos_ = i;
        return true;
    }
    int number() const { return number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int number_ = 0;
};

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Splits off the first blank-separated word of s.
inline std::string_view take_word(std::string_view* s) {
    std::string_view t = trimmed(*s);
    std::size_t i = 0;
    while (i < t.size() && !is_blank(t[i]) && t[i] != '\r' && t[i] != '\n') ++i;
    *s = t.substr(i);
    return t.substr(0, i);
}

// A unit word after a value: letters only ("pixels", "degrees", "meters").
inline bool is_unit_word(std::string_view w) {
    if (w.empty()) return false;
    for (char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

}  // namespace vorrask::detail

#endif
