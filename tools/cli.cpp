#include "cli.h"

#include <vorrask/messages.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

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

bool parse_double(std::string_view text, double* value) {
    if (text.empty()) return false;
    // from_chars rejects a leading '+', which people do write.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    double v = 0;
    const auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return false;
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
    if (precision < 0)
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
