// Opening an input to read it once. Header-only, as both the core and the
// GDAL component (which sees none of the core's internal symbols) use it.
#ifndef VORRASK_RFM_INPUT_FILE_H
#define VORRASK_RFM_INPUT_FILE_H

#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vorrask::detail {

// Opens path for reading in binary mode; null with errno set on failure.
// A name of one of this process's descriptors (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N) is read through a copy of that descriptor instead of
// being opened again: a FIFO on standard input whose writer has finished
// would make a new open wait for another writer that never comes.
inline std::FILE* open_for_reading(const char* path) {
#if !defined(_WIN32)
    int fd = -1;
    if (std::strcmp(path, "/dev/stdin") == 0) {
        fd = 0;
    } else {
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            const std::size_t n = std::strlen(prefix);
            if (std::strncmp(path, prefix, n) != 0) continue;
            const char* digits = path + n;
            int value = 0;
            bool ok = *digits != '\0';
            for (const char* p = digits; ok && *p; ++p) {
                ok = *p >= '0' && *p <= '9' && value < 100000;
                value = value * 10 + (*p - '0');
            }
            if (ok) fd = value;
        }
    }
    if (fd >= 0) {
        const int copy = ::dup(fd);
        if (copy < 0) return nullptr;  // a closed descriptor: EBADF
        if (std::FILE* f = ::fdopen(copy, "rb")) return f;
        ::close(copy);
        return nullptr;
    }
#endif
    return std::fopen(path, "rb");
}

}  // namespace vorrask::detail

#endif
