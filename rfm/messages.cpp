// English for each of the library's own message texts. A file message is
// recognised by the text around its "%s"; what stands there is the file.
#include <cstring>
#include <string>

#include "rfm/message.h"
#include "vorrask/messages.hpp"

namespace vorrask::detail {
namespace {

struct Translation {
    const char* library;  // the text passed to the hook, "%s" for the file
    const char* english;  // the same in English, "%s" for the file
};

const Translation kTranslations[] = {
    {gbk::kFileMissing, "file <%s> does not exist; please check"},
    {gbk::kFileNotWritable,
     "file <%s> cannot be written; please check that its folder and the file are writable"},
    {gbk::kFileNotRpc, "file <%s> is not a valid RPC parameter file"},
    {gbk::kIntersectionNeedsTwoImages,
     "error: a photogrammetric space intersection needs at least two images"},
};

// Matches text against pattern (at most one "%s", which takes any run of
// characters); `hole` receives what stood at the "%s".
bool matches(const char* pattern, const char* text, std::string* hole) {
    const char* mark = std::strstr(pattern, "%s");
    if (!mark) return std::strcmp(pattern, text) == 0;
    const size_t head = static_cast<size_t>(mark - pattern);
    const size_t tail = std::strlen(mark + 2);
    const size_t length = std::strlen(text);
    if (length < head + tail) return false;
    if (std::strncmp(text, pattern, head) != 0) return false;
    if (std::strcmp(text + length - tail, mark + 2) != 0) return false;
    hole->assign(text + head, length - head - tail);
    return true;
}

std::string fill(const char* english, const std::string& hole) {
    std::string out = english;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, hole);
    return out;
}

}  // namespace
}  // namespace vorrask::detail

namespace vorrask {

std::string english_message(const char* library_text) {
    using namespace vorrask::detail;
    if (!library_text) return {};
    std::string hole;
    for (const Translation& t : kTranslations)
        if (matches(t.library, library_text, &hole)) return fill(t.english, hole);
    return {};
}

}  // namespace vorrask
