#include "cli.h"

#include <vorrask/messages.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "standard_output.h"
#include "vorrask.h"

namespace vtool {

Args::Args(const std::vector<std::string>& argv, const OptionSpec& spec) {
    bool options_done = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (options_done || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string name = a.substr(2);
        std::string value;
        bool inline_value = false;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        if (name == "help" || spec.flags.count(name)) {
            if (inline_value) throw UsageError("--" + name + " takes no value");
            values_[name] = "";
        } else if (spec.valued.count(name)) {
            if (!inline_value) {
                if (i + 1 >= argv.size()) throw UsageError("--" + name + " needs a value");
                value = argv[++i];
            }
            values_[name] = value;
        } else {
            throw UsageError("unknown option --" + name);
        }
    }
}

std::string Args::get(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) throw UsageError("--" + name + " is required");
    return it->second;
}

std::string Args::get(const std::string& name, const std::string& fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

double Args::get_double(const std::string& name) const {
    double v = 0;
    const std::string text = get(name);
    if (!parse_double(text, &v))
        throw UsageError("--" + name + " \"" + text + "\": expected a number");
    return v;
}

double Args::get_double(const std::string& name, double fallback) const {
    return has(name) ? get_double(name) : fallback;
}

long Args::get_int(const std::string& name, long fallback, long min, long max) const {
    if (!has(name)) return fallback;
    long v = 0;
    const std::string text = get(name);
    if (!parse_long(text, &v) || v < min || v > max)
        throw UsageError("--" + name + " \"" + text + "\": expected a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max));
    return v;
}

// Decimal text whose digits make an integer m of at most 2^53 and whose
// scale is a power of ten of at most 22: m and the power are exact doubles,
// so one multiplication or division gives the correctly rounded value, the
// one from_chars gives (Clinger's fast path). Other text is left to
// from_chars.
namespace {

// Eight ASCII digits at p (little-endian load) as a number, or -1 when the
// eight bytes are not all digits.
long long eight_digits(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
    // Every byte 0x30..0x39: the high nibble is 3 and adding 6 stays below 0x40.
    if ((v & kHigh) != kZeros || ((v + 0x0606060606060606ULL) & kHigh) != kZeros) return -1;
    v -= kZeros;
    v = (v * 10) + (v >> 8);  // pairs of digits in every other byte
    v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
    return static_cast<long long>(v);
}

}  // namespace

const char* scan_exact_decimal(const char* first, const char* last, double* value) {
    constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t kMaxExact = std::uint64_t(1) << 53;
    constexpr int kMaxDigits = 19;  // an uint64 holds them all
    const char* p = first;
    const bool negative = p != last && *p == '-';
    if (negative) ++p;
    std::uint64_t m = 0;
    int digits = 0;       // significant digits taken into m
    int scale = 0;        // value = m * 10^scale
    bool any = false;
    for (; p != last && *p >= '0' && *p <= '9'; ++p) {
        any = true;
        if (m == 0 && *p == '0') continue;
        if (++digits > kMaxDigits) return nullptr;
        m = m * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p != last && *p == '.') {
        ++p;
        // Eight digits at a time while they last (leading zeros counted as
        // significant there: such text only leaves the fast path sooner).
        for (long long eight; last - p >= 8 && digits + 8 <= kMaxDigits &&
                              (eight = eight_digits(p)) >= 0;
             p += 8) {
            any = true;
            scale -= 8;
            m = m * 100000000ULL + static_cast<std::uint64_t>(eight);
            digits += m == 0 ? 0 : 8;
        }
        for (; p != last && *p >= '0' && *p <= '9'; ++p) {
            any = true;
            --scale;
            if (m == 0 && *p == '0') continue;
            if (++digits > kMaxDigits) return nullptr;
            m = m * 10 + static_cast<unsigned>(*p - '0');
        }
    }
    if (!any) return nullptr;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p != last && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
        int e = 0, exp_digits = 0;
        for (; p != last && *p >= '0' && *p <= '9'; ++p) {
            if (++exp_digits > 4) return nullptr;
            e = e * 10 + (*p - '0');
        }
        if (exp_digits == 0) return nullptr;
        scale += exp_negative ? -e : e;
    }
    if (m > kMaxExact || scale < -22 || scale > 22) return nullptr;
    double v = static_cast<double>(m);
    v = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
    *value = negative ? -v : v;
    return p;
}

bool parse_double(std::string_view text, double* value) {
    if (text.empty()) return false;
    // from_chars rejects a leading '+', which people do write.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    double v = 0;
    if (scan_exact_decimal(first, last, &v) != last) {
        const auto res = std::from_chars(first, last, v);
        if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return false;
    }
    *value = v;
    return true;
}

bool parse_long(const std::string& text, long* value) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    long v = 0;
    const auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last) return false;
    *value = v;
    return true;
}

char* write_number(char* first, char* last, double value, int precision) {
    std::to_chars_result res;
    // The shortest digits that read back to the same double; in plain
    // decimals where coordinates live (an easting of 500000 is not 5e+05),
    // in exponent form for the very small and very large.
    constexpr double kPlainFrom = 1e-4, kPlainTo = 1e15;
    const double magnitude = std::fabs(value);
    if (precision < 0 && (magnitude == 0 || (magnitude >= kPlainFrom && magnitude < kPlainTo)))
        res = std::to_chars(first, last, value, std::chars_format::fixed);
    else if (precision < 0)
        res = std::to_chars(first, last, value);
    else
        res = std::to_chars(first, last, value, std::chars_format::fixed, precision);
    if (res.ec != std::errc()) {
        static const char kNan[] = "nan";
        return std::copy(kNan, kNan + 3, first);
    }
    return res.ptr;
}

std::string format_number(double value, int precision) {
    char buffer[kNumberRoom];
    return std::string(buffer, write_number(buffer, buffer + sizeof(buffer), value, precision));
}

void append_number(std::string& out, double value, int precision) {
    char buffer[kNumberRoom];
    out.append(buffer, write_number(buffer, buffer + sizeof(buffer), value, precision));
}

// Largest --precision: more decimals than a double holds add nothing.
constexpr long kMaxPrecision = 17;

int precision_option(const Args& args) {
    return static_cast<int>(args.get_int("precision", -1, 0, kMaxPrecision));
}

Input open_input(const std::string& path) {
    Input in;
    if (path.empty() || path == "-") {
        check_standard_input();
        in.name = "<stdin>";
        in.stream = &std::cin;
        return in;
    }
    in.name = path;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw WorkError(path + ": is a directory, expected a file");
    auto file = std::make_unique<std::ifstream>(path);
    if (!*file) throw WorkError(path + ": cannot open: " + std::strerror(errno));
    in.stream = file.get();
    in.owned = std::move(file);
    return in;
}

namespace {
Message_Box_Handler g_library_default = nullptr;
bool g_show_original = false;

// The library's messages in English; the library's own text (GBK, shown as
// UTF-8 by its default handler) follows when asked for, or stands alone for
// a text that has no translation.
void prefixed_handler(const char* text) {
    std::fflush(stdout);
    const std::string english = vorrask::english_message(text);
    if (!english.empty()) std::fprintf(stderr, "vorrask: %s\n", english.c_str());
    if (english.empty() || g_show_original) {
        std::fputs(english.empty() ? "vorrask: " : "vorrask: (library message) ", stderr);
        g_library_default(text);  // converts GBK to UTF-8 and ends the line
    }
}
}  // namespace

void install_message_hook(bool show_original) {
    g_show_original = show_original;
    Message_Box_Handler previous = Set_Message_Box_Handler(&prefixed_handler);
    if (previous != &prefixed_handler) g_library_default = previous;
}

}  // namespace vtool
