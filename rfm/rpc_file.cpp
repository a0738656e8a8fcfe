#include "rfm/rpc_file.h"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "rfm/file_write.h"
#include "rfm/message.h"
#include "vorrask/correction.hpp"


namespace vorrask::detail {

namespace {

// The scans of the reader over a text in memory, with the rules of a
// formatted "%s" / "%lf" scan: white space before an item is skipped, a word
// is the run of characters up to the next white space, and a number is the
// longest prefix that reads as one (the rest stays for the next item).
class Scanner {
public:
    Scanner(const char* data, std::size_t size) : p_(data), end_(data + size) {}

    // A word; false at the end of the text.
    bool word(std::string_view* w) {
        skip_space();
        if (p_ == end_) return false;
        const char* start = p_;
        while (p_ != end_ && !is_space(*p_)) ++p_;
        if (w) *w = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    // A number; false, consuming nothing but white space, when the next item
    // does not start with one.
    bool number(double* v) {
        skip_space();
        const char* first = p_;
        if (first != end_ && *first == '+') {
            ++first;
            if (first != end_ && (*first == '+' || *first == '-')) return false;
        }
        double value = 0;
        if (const char* digits = hex_digits(first)) {
            // Hexadecimal floating point ("0x1.8p3"), which a scan accepts too.
            const auto result = std::from_chars(digits, end_, value, std::chars_format::hex);
            if (result.ec != std::errc::invalid_argument) {
                if (result.ec == std::errc::result_out_of_range)
                    value = out_of_range_value(first, result.ptr);
                else if (*first == '-')
                    value = -value;
                *v = value;
                p_ = result.ptr;
                return true;
            }
        }
        const auto result = std::from_chars(first, end_, value, std::chars_format::general);
        if (result.ec == std::errc::invalid_argument) return false;
        // Out-of-range values read as a scan would read them: overflow to
        // infinity, underflow to zero.
        if (result.ec == std::errc::result_out_of_range) value = out_of_range_value(first, result.ptr);
        *v = value;
        p_ = result.ptr;
        return true;
    }

private:
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

public:
    // Where the scan stands, after the white space it skipped.
    std::size_t offset(const char* data) {
        skip_space();
        return static_cast<std::size_t>(p_ - data);
    }

private:
    // The digits after "0x" or "-0x" at p, or null when there is no such prefix.
    const char* hex_digits(const char* p) const {
        if (p != end_ && *p == '-') ++p;
        if (end_ - p < 3 || p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return nullptr;
        if (!std::isxdigit(static_cast<unsigned char>(p[2])) && p[2] != '.') return nullptr;
        return p + 2;
    }
    void skip_space() {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }
    static double out_of_range_value(const char* first, const char* last) {
        const std::string text(first, last);
        return std::strtod(text.c_str(), nullptr);
    }

    const char* p_;
    const char* end_;
};

// One "%s %lf" scan (a key and a number) and, with unit, "%s %lf %s".
bool scan_value(Scanner& in, double* field, bool unit) {
    if (!in.word(nullptr)) return false;
    if (!in.number(field)) return false;
    if (unit) in.word(nullptr);
    return true;
}

}  // namespace

bool parse_rpc_text(const char* data, std::size_t size, _rpc_2* rpc, RpcTextFailure* failure) {
    _rpc_2 r = *rpc;
    Scanner in(data, size);
    int item = 0;
    auto fail = [&] {
        if (failure) failure->item = item, failure->offset = in.offset(data);
        return false;
    };

    // The header as the file lists it: the five offsets, then the five
    // scales, each group line, sample, latitude, longitude, height.
    double* const header[10] = {&r.LINE_OFF,   &r.SAMP_OFF,   &r.LAT_OFF,   &r.LONG_OFF,
                                &r.HEIGHT_OFF, &r.LINE_SCALE, &r.SAMP_SCALE, &r.LAT_SCALE,
                                &r.LONG_SCALE, &r.HEIGHT_SCALE};
    for (double* field : header) {
        if (!scan_value(in, field, true)) return fail();
        ++item;
    }

    double* const blocks[4] = {r.LINE_NUM_COEFF, r.LINE_DEN_COEFF, r.SAMP_NUM_COEFF, r.SAMP_DEN_COEFF};
    for (double* block : blocks)
        for (int k = 0; k < 20; ++k, ++item)
            if (!scan_value(in, &block[k], false)) return fail();

    vorrask::ImageCorrection::clear(r);
    std::string_view keyword;
    if (in.word(&keyword) && keyword == kCorrectionKeyword) {
        // A short or partly unreadable section sets what it holds; each scan
        // goes on from where the previous one stopped.
        double* const correction[6] = {&r.CL0, &r.CLS, &r.CLL, &r.CS0, &r.CSS, &r.CSL};
        for (double* field : correction) scan_value(in, field, false);
    }
    *rpc = r;
    return true;
}

namespace {

// "%W.Plf" without the locale: fixed notation with P decimals, right-aligned
// in at least W characters.
void append_fixed(std::string& out, double value, int precision, int width) {
    char buffer[400];  // the largest double with 25 decimals needs 336
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                      std::chars_format::fixed, precision);
    const std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    if (length < static_cast<std::size_t>(width)) out.append(width - length, ' ');
    out.append(buffer, length);
}

}  // namespace

std::string format_rpc_text(const _rpc_2& r, RpcNumbers numbers) {
    // Fixed decimals as the legacy writer has them, or the shortest text
    // that reads back as the same double.
    auto append = [numbers](std::string& out, double value, int precision, int width) {
        if (numbers == RpcNumbers::kFixed) return append_fixed(out, value, precision, width);
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        const std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
        if (length < static_cast<std::size_t>(width)) out.append(width - length, ' ');
        out.append(buffer, length);
    };
    struct HeaderLine {
        const char* key;  // padded to 14 characters
        double value;
        const char* unit;
    };
    const HeaderLine header[10] = {
        {"LINE_OFF:     ", r.LINE_OFF, "pixels"},     {"SAMP_OFF:     ", r.SAMP_OFF, "pixels"},
        {"LAT_OFF:      ", r.LAT_OFF, "degrees"},     {"LONG_OFF:     ", r.LONG_OFF, "degrees"},
        {"HEIGHT_OFF:   ", r.HEIGHT_OFF, "meters"},   {"LINE_SCALE:   ", r.LINE_SCALE, "pixels"},
        {"SAMP_SCALE:   ", r.SAMP_SCALE, "pixels"},   {"LAT_SCALE:    ", r.LAT_SCALE, "degrees"},
        {"LONG_SCALE:   ", r.LONG_SCALE, "degrees"},  {"HEIGHT_SCALE: ", r.HEIGHT_SCALE, "meters"}};
    std::string out;
    out.reserve(8192);
    for (const HeaderLine& line : header) {
        out += line.key;
        append(out, line.value, 20, 30);
        out += ' ';
        out += line.unit;
        out += '\n';
    }
    const struct {
        const char* key;
        const double* c;
    } blocks[4] = {{"LINE_NUM_COEFF_", r.LINE_NUM_COEFF},
                   {"LINE_DEN_COEFF_", r.LINE_DEN_COEFF},
                   {"SAMP_NUM_COEFF_", r.SAMP_NUM_COEFF},
                   {"SAMP_DEN_COEFF_", r.SAMP_DEN_COEFF}};
    for (const auto& block : blocks) {
        for (int k = 0; k < 20; ++k) {
            out += block.key;
            out += std::to_string(k + 1);
            out += ' ';
            append(out, block.c[k], 25, 30);
            out += '\n';
        }
    }
    out += "\n\n\n";
    out += kCorrectionKeyword;
    out += '\n';
    const struct {
        const char* key;
        double value;
    } correction[6] = {{"CL0    ", r.CL0}, {"CLS    ", r.CLS}, {"CLL    ", r.CLL},
                       {"CS0    ", r.CS0}, {"CSS    ", r.CSS}, {"CSL    ", r.CSL}};
    for (const auto& line : correction) {
        out += line.key;
        append(out, line.value, 20, 0);
        out += '\n';
    }
    return out;
}

ReadOutcome read_whole_file(const char* path, std::string* content) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return ReadOutcome::kCannotRead;
    return read_whole_stream(f, content);
}

ReadOutcome read_whole_stream(std::FILE* f, std::string* content) {
    ReadOutcome outcome = ReadOutcome::kRead;
    try {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
            if (content->size() + n > kMaxRpcFileBytes) {
                outcome = ReadOutcome::kTooLarge;
                break;
            }
            content->append(chunk, n);
        }
        if (outcome == ReadOutcome::kRead && std::ferror(f)) outcome = ReadOutcome::kCannotRead;
    } catch (const std::bad_alloc&) {
        outcome = ReadOutcome::kCannotRead;
    }
    std::fclose(f);
    return outcome;
}

}  // namespace vorrask::detail

int CLASS_RFM::ReadRPCParameters(const char* path, _rpc_2* rpc) {
    using namespace vorrask::detail;
    std::string content;
    const ReadOutcome read = path ? read_whole_file(path, &content) : ReadOutcome::kCannotRead;
    if (read == ReadOutcome::kCannotRead) {
        show_file_message(gbk::kFileMissing, path);
        return 0;
    }
    if (read == ReadOutcome::kTooLarge || !parse_rpc_text(content.data(), content.size(), rpc)) {
        show_file_message(gbk::kFileNotRpc, path);
        return 0;
    }
    return 1;
}

int CLASS_RFM::WriteRPCParameters(const char* path, _rpc_2 rpc) {
    using namespace vorrask::detail;
    bool ok = path != nullptr && *path != '\0';
    if (ok) {
        try {
            ok = write_whole_file(path, format_rpc_text(rpc)).ok();
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        show_file_message(gbk::kFileNotWritable, path);
        return 0;
    }
    return 1;
}
