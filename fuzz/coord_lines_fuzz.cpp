// The command's coordinate-line parser and coordinate-system names on
// arbitrary bytes. Every line is parsed or refused with the field that was
// wrong; a parsed line formatted again (full precision) parses to the same
// numbers and the same rest. A system name that parses names a type and
// zone the library's conversions know.
// needs: tools/coord_lines.h
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coord_lines.h"
#include "vorrask/coords.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// What the legacy functions know: the type and zone of a map system.
bool known_to_the_library(const vorrask::CoordSystem& s) {
    if (s.kind == vorrask::CoordSystem::Kind::Wgs84) return true;
    switch (s.legacy_type()) {
        case 0: return s.zone != 0 && s.zone >= -60 && s.zone <= 60;
        case 2:
        case 4: return s.zone >= 13 && s.zone <= 23;
        case 3:
        case 5: return s.zone >= 24 && s.zone <= 46;
        default: return false;
    }
}

void check_line(const std::string& line, const vtool::Columns& columns) {
    vtool::CoordLine parsed;
    vtool::FieldError error;
    if (!vtool::parse_coord_line(line, columns, &parsed, &error)) {
        require(error.field >= 1 && error.field <= columns.required);
        require(error.name == columns.names[error.field - 1]);
        require(!vtool::describe_field_error("fuzz", 1, error).empty());
        return;
    }
    if (parsed.passthrough) return;
    require(parsed.count >= columns.required && parsed.count <= columns.names.size());
    std::string formatted;
    vtool::append_coord_line(formatted, parsed.values, parsed.count, parsed.rest, -1);
    vtool::CoordLine again;
    require(vtool::parse_coord_line(formatted, columns, &again, &error));
    require(!again.passthrough || parsed.count == 0);
    if (again.passthrough) return;
    require(again.count == parsed.count);
    for (std::size_t i = 0; i < parsed.count; ++i)
        require(std::memcmp(&again.values[i], &parsed.values[i], sizeof(double)) == 0);
    require(again.rest == parsed.rest);
    require(vtool::quote_field(line).size() <= vtool::kQuotedFieldBytes + 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the columns: 2 or 3 names, 0 to 3 of them required.
    const std::uint8_t pick = data[0];
    vtool::Columns columns;
    columns.names = {"longitude", "latitude"};
    if (pick & 1) columns.names.push_back("height");
    columns.required = (pick >> 1) % (columns.names.size() + 1);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        check_line(line, columns);
        try {
            const vorrask::CoordSystem system = vorrask::CoordSystem::parse(line);
            require(known_to_the_library(system));
            require(vorrask::CoordSystem::parse(system.name()).name() == system.name());
        } catch (const vorrask::Error& e) {
            require(std::strlen(e.what()) > 0);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}
