// Which container a text is in, from its content only: file names lie
// (vendors and tools disagree on .TXT, .RPB, .XML and their case).
#include "formats/containers.h"
#include "formats/fields.h"
#include "formats/text_lines.h"
#include "rfm/rpc_file.h"

namespace vorrask::detail {

Container detect_container(std::string_view text) {
    const std::string_view rest = trimmed(text);
    if (!rest.empty() && rest.front() == '<') return Container::kXml;

    // RPB: a BEGIN_GROUP statement. Key text: fields written "KEY:", the
    // coefficients included. The Vorrask layout writes its coefficients
    // without a colon and may end with the correction section.
    bool key_text = false;
    TextLines lines(text);
    std::string_view line;
    while (lines.next(&line)) {
        std::string_view word = take_word(&line);
        if (word.empty()) continue;
        if (word == "BEGIN_GROUP" || word.substr(0, 12) == "BEGIN_GROUP=") return Container::kRpb;
        if (word == kCorrectionKeyword) return Container::kVorrask;
        // "key = value;", which only the RPB's statements have.
        const std::string_view after = trimmed(line);
        if (!after.empty() && (after.front() == '=' || word.back() == '=') && after.back() == ';')
            return Container::kRpb;
        const bool colon = word.back() == ':';
        if (colon) word.remove_suffix(1);
        const int field = rpc_field_index(word);
        if (field >= kLineNum && field < kErrBias && !colon) return Container::kVorrask;
        if (field >= 0 && colon) key_text = true;
        if (field < 0 && !colon && word.find(':') != std::string_view::npos) {
            const int glued = rpc_field_index(word.substr(0, word.find(':')));
            if (glued >= 0) key_text = true;  // "LINE_OFF:+003754.00"
        }
    }
    return key_text ? Container::kKeyText : Container::kVorrask;
}

}  // namespace vorrask::detail
