#include "coord_lines.h"

#include <istream>
#include <ostream>

#include "cli.h"

namespace vtool {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

bool parse_coord_line(const std::string& raw, const Columns& columns, CoordLine* out,
                      FieldError* error) {
    std::string line = raw;
    while (!line.empty() && is_space(line.back())) line.pop_back();
    *out = CoordLine();
    size_t pos = 0;
    while (pos < line.size() && is_space(line[pos])) ++pos;
    if (pos == line.size() || line[pos] == '#') {
        out->passthrough = true;
        return true;
    }
    for (size_t field = 0; field < columns.names.size(); ++field) {
        while (pos < line.size() && is_space(line[pos])) ++pos;
        size_t end = pos;
        while (end < line.size() && !is_space(line[end])) ++end;
        const std::string token = line.substr(pos, end - pos);
        double value = 0;
        if (!token.empty() && parse_double(token, &value)) {
            out->values.push_back(value);
            pos = end;
            continue;
        }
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

std::string describe_field_error(const std::string& source, long line_no, const FieldError& e) {
    std::string text = source + ":" + std::to_string(line_no) + ": field " +
                       std::to_string(e.field) + " (" + e.name + ")";
    if (e.text.empty())
        text += " is missing";
    else
        text += " \"" + e.text + "\"";
    return text + ": expected a number";
}

std::string format_coord_line(const std::vector<double>& values, const std::string& rest,
                              int precision) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += ' ';
        line += format_number(values[i], precision);
    }
    if (!rest.empty()) line += ' ' + rest;
    return line;
}

void run_pipeline(Input& in, std::ostream& out, const Columns& columns, int precision,
                  const std::function<std::vector<double>(const std::vector<double>&)>& transform) {
    std::string raw;
    long line_no = 0;
    while (std::getline(*in.stream, raw)) {
        ++line_no;
        CoordLine parsed;
        FieldError error;
        if (!parse_coord_line(raw, columns, &parsed, &error))
            throw WorkError(describe_field_error(in.name, line_no, error));
        if (parsed.passthrough) {
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            out << raw << '\n';
            continue;
        }
        try {
            out << format_coord_line(transform(parsed.values), parsed.rest, precision) << '\n';
        } catch (const WorkError& e) {
            throw WorkError(in.name + ":" + std::to_string(line_no) + ": " + e.what());
        }
    }
    if (in.stream->bad()) throw WorkError(in.name + ": read error");
    out.flush();
}

}  // namespace vtool
