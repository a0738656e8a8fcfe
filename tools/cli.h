// What every subcommand shares: exit codes, the two kinds of error, option
// parsing, strict number parsing, number formatting and input opening.
#ifndef VORRASK_TOOLS_CLI_H
#define VORRASK_TOOLS_CLI_H

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vtool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the work could not be done (bad data, I/O)
constexpr int kExitUsage = 2;   // the command line is wrong

// Wrong command line: unknown option, missing argument, unknown system.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The work failed: unreadable file, malformed line, library refusal.
struct WorkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Options of one subcommand: names (without "--") that take a value and
// names that are plain flags. "--name value" and "--name=value" both work;
// "--" ends the options.
struct OptionSpec {
    std::set<std::string> valued;
    std::set<std::string> flags;
};

class Args {
public:
    Args(const std::vector<std::string>& argv, const OptionSpec& spec);

    const std::vector<std::string>& positional() const { return positional_; }
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    bool help() const { return has("help"); }
    // The option's value; UsageError if absent and required.
    std::string get(const std::string& name) const;
    std::string get(const std::string& name, const std::string& fallback) const;
    double get_double(const std::string& name, double fallback) const;
    double get_double(const std::string& name) const;
    long get_int(const std::string& name, long fallback, long min, long max) const;

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
};

// Strict parsing: the whole text must be a finite number / an integer.
bool parse_double(std::string_view text, double* value);
bool parse_long(const std::string& text, long* value);
// The number at first when it is plain decimal text (optional '-', digits,
// point, exponent) of at most 19 significant digits that one exact
// operation reads: its value, the double from_chars gives, and where it
// ends. nullptr otherwise (from_chars then decides).
const char* scan_exact_decimal(const char* first, const char* last, double* value);

// Number output. precision < 0: the shortest text that reads back to the
// same double (full precision); otherwise fixed with that many decimals.
std::string format_number(double value, int precision);
// The same text appended to out.
void append_number(std::string& out, double value, int precision);
// The same text written at first (room for kNumberRoom bytes); returns its end.
constexpr std::size_t kNumberRoom = 512;  // 309 digits, the point, 17 decimals, sign
char* write_number(char* first, char* last, double value, int precision);

// The --precision option of the pipelines (-1 when absent).
int precision_option(const Args& args);

// An input stream with a name for messages: the file, or standard input
// for "" and "-".
struct Input {
    std::string name;
    std::istream* stream = nullptr;
    std::unique_ptr<std::istream> owned;
};
Input open_input(const std::string& path);  // WorkError if unreadable

// Routes the library's messages to standard error as "vorrask: <text>", in
// English; with show_original also the library's own text (converted to
// UTF-8 by its default handler).
void install_message_hook(bool show_original = false);

}  // namespace vtool

#endif
