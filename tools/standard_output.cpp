/*
 * Makes failed reads and writes on the standard streams surface as WorkError.
 * keep_standard_streams_open has to run before the command opens a file of its own, and it records
 * a closed input for check_standard_input to find later. Output goes either through std::cout,
 * checked by its state, or straight to the descriptor in a loop that checks each write.
 * WholeOutput builds on that loop, collecting a document in memory and then in a temporary file
 * before it is released.
 */
#include "standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "cli.h"

namespace vtool {

namespace {
// An error of 0 means the reason is unknown and leaves it out of the message; an empty what is
// left out too.
[[noreturn]] void fail(int error, const std::string& what) {
    std::string text = "standard output: cannot write";
    if (!what.empty()) text += " " + what;
    if (error) text += std::string(": ") + std::strerror(error);
    throw WorkError(text);
}

// Needed because descriptor 0 looks open once /dev/null has been put on it.
bool g_input_closed = false;
}  // namespace

void keep_standard_streams_open() {
    // Goes upwards because open returns the lowest free number: with 0 and 2 closed, the first
    // open gets 0 and the next gets 2. The dup2 covers the case where another number comes back.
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
    // No read has been tried yet, so errno holds nothing useful and EISDIR is named directly.
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode))
        throw WorkError(std::string("standard input: cannot read: ") + std::strerror(EISDIR));
}

void check_standard_output(const std::string& what) {
    // A failed stream stays failed until it is cleared, so one check also finds the loss of an
    // earlier write.
    if (!std::cout) fail(errno, what);
}

void finish_standard_output(const std::string& what) {
    // Cleared so that a stale error is not given as the reason; if the stream had failed before
    // this call, the message may carry none.
    errno = 0;
    std::cout.flush();
    const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (lost) fail(errno, what);
}

// Bypasses std::cout, so text still buffered there would come out after these bytes.
void write_standard_output(const char* p, std::size_t left, const std::string& what) {
    while (left > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, p, left);
        if (wrote < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and would repeat forever, so it is reported as a
        // full device.
        if (wrote <= 0) fail(wrote < 0 ? errno : ENOSPC, what);
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

namespace {
// Writes all n bytes to fd; the errno of the failure otherwise.
int write_fd(int fd, const char* p, std::size_t left) {
    // The same loop as write_standard_output, but it returns the error so that append can name the
    // temporary folder.
    while (left > 0) {
        const ssize_t wrote = ::write(fd, p, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    return 0;
}
}  // namespace

WholeOutput::WholeOutput(std::string what) : what_(std::move(what)) {}

WholeOutput::~WholeOutput() {
    if (fd_ >= 0) ::close(fd_);
}

void WholeOutput::spill() {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string name = dir_ + "/vorrask-output-XXXXXX";
    // mkstemp replaces the X's inside name, which is why it needs a writable buffer and why the
    // unlink uses name afterwards.
    fd_ = ::mkstemp(&name[0]);
    if (fd_ < 0)
        throw WorkError("cannot keep " + what_ + " until it is whole: no temporary file in " +
                        dir_ + ": " + std::strerror(errno) + " (set TMPDIR to a folder with room)");
    ::unlink(name.c_str());
}

void WholeOutput::append(const char* p, std::size_t n) {
    // The bound is inclusive: with 4194300 bytes held, 4 more stay in memory and 5 more spill.
    // Once the file is open, nothing goes back to memory.
    if (fd_ < 0 && memory_.size() + n <= kMemoryBytes) {
        memory_.append(p, n);
        return;
    }
    if (fd_ < 0) spill();
    // The bytes held so far go first to keep the document's order, and clearing them keeps the
    // next append from writing them again.
    if (!memory_.empty()) {
        if (const int error = write_fd(fd_, memory_.data(), memory_.size()))
            throw WorkError("cannot keep " + what_ + " in a temporary file in " + dir_ + ": " +
                            std::strerror(error));
        memory_.clear();
        memory_.shrink_to_fit();
    }
    if (const int error = write_fd(fd_, p, n))
        throw WorkError("cannot keep " + what_ + " in a temporary file in " + dir_ + ": " +
                        std::strerror(error));
}

void WholeOutput::write_out() {
    if (fd_ < 0) {
        write_standard_output(memory_.data(), memory_.size(), what_);
        return;
    }
    // Appending left the file position at the end, so reading must start over from 0.
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        throw WorkError("cannot read back " + what_ + " from its temporary file: " +
                        std::strerror(errno));
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw WorkError("cannot read back " + what_ + " from its temporary file: " +
                            std::strerror(errno));
        if (got == 0) break;
        write_standard_output(buffer.data(), static_cast<std::size_t>(got), what_);
    }
}

}  // namespace vtool
