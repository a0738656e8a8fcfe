#include "rfm/message.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "rfm/vorrask.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace vorrask::detail {

namespace gbk {
const char kFileMissing[] =
    "\xce\xc4\xbc\xfe <%s> \xb2\xbb\xb4\xe6\xd4\xda\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9\xa3\xa1";
const char kFileNotWritable[] =
    "\xce\xc4\xbc\xfe <%s> \xce\xde\xd0\xb4\xc8\xa8\xcf\xde\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9"
    "\xcf\xe0\xb9\xd8\xc4\xbf\xc2\xbc\xbc\xb0\xce\xc4\xbc\xfe\xb5\xc4\xd0\xb4\xc8\xa8\xcf\xde"
    "\xa3\xa1";
const char kFileNotRpc[] =
    "\xce\xc4\xbc\xfe <%s> \xb8\xf1\xca\xbd\xb4\xed\xce\xf3\xa3\xac\xb2\xbb\xca\xc7\xd3\xd0"
    "\xd0\xa7\xb5\xc4RPC\xb2\xce\xca\xfd\xce\xc4\xbc\xfe\xa3\xa1";
const char kIntersectionNeedsTwoImages[] =
    "\xb4\xed\xce\xf3\xa3\xba\xc9\xe3\xd3\xb0\xb2\xe2\xc1\xbf\xc7\xb0\xb7\xbd\xbd\xbb\xbb\xe3"
    "\xd0\xe8\xd2\xaa\xd6\xc1\xc9\xd9\xc1\xbd\xd5\xc5\xd3\xb0\xcf\xf1\xa3\xa1";
}  // namespace gbk

namespace {

#if defined(_WIN32)
// A modal box with one OK button; the text is in the ANSI code page (936 on
// the Chinese hosts the texts are written for).
void default_handler(const char* text) {
    MessageBoxA(nullptr, text, "Vorrask", MB_OK);
}
#else
// Standard error, converted from GBK to UTF-8 so that a terminal shows the
// Chinese texts readably. Bytes that do not convert are written as they are.
void default_handler(const char* text) {
    const size_t in_len = std::strlen(text);
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    char out[4 * kMessageBufferSize];
    char* in_ptr = const_cast<char*>(text);
    size_t in_left = in_len;
    char* out_ptr = out;
    size_t out_left = sizeof(out) - 1;
    while (in_left > 0) {
        if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
        if (out_left == 0) break;
        // An invalid or cut-off sequence: copy one byte through and go on.
        *out_ptr++ = *in_ptr++;
        --in_left;
        --out_left;
    }
    iconv_close(cd);
    *out_ptr = '\0';
    std::fprintf(stderr, "%s\n", out);
}
#endif

std::atomic<Message_Box_Handler> g_handler{&default_handler};

}  // namespace

void show_message(const char* text) {
    g_handler.load()(text);
}

void show_file_message(const char* format, const char* path) {
    char buffer[kMessageBufferSize];
    std::snprintf(buffer, sizeof(buffer), format, path ? path : "");
    show_message(buffer);
}

}  // namespace vorrask::detail

Message_Box_Handler Set_Message_Box_Handler(Message_Box_Handler handler) {
    Message_Box_Handler installed = handler ? handler : &vorrask::detail::default_handler;
    Message_Box_Handler previous = vorrask::detail::g_handler.exchange(installed);
    return previous;
}
