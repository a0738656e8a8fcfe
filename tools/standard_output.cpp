#include "standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli.h"

namespace vtool {

namespace {
[[noreturn]] void fail(int error, const std::string& what) {
    std::string text = "standard output: cannot write";
    if (!what.empty()) text += " " + what;
    if (error) text += std::string(": ") + std::strerror(error);
    throw WorkError(text);
}

bool g_input_closed = false;
}  // namespace

void keep_standard_streams_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 0) g_input_closed = true;
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            ::close(opened);
        }
    }
}

void check_standard_input() {
    if (g_input_closed) throw WorkError("standard input: cannot read: it is closed");
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode))
        throw WorkError(std::string("standard input: cannot read: ") + std::strerror(EISDIR));
}

void check_standard_output(const std::string& what) {
    if (!std::cout) fail(errno, what);
}

void finish_standard_output(const std::string& what) {
    errno = 0;
    std::cout.flush();
    const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (lost) fail(errno, what);
}

}  // namespace vtool
