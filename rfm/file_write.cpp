#include "rfm/file_write.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorrask::detail {

namespace {

constexpr char kTempPrefix[] = ".vorrask-";
// The scheme of earlier versions: ".vorrask.<pid>.<attempt>".
constexpr char kLegacyTempPrefix[] = ".vorrask.";
constexpr int kRandomChars = 8;
// A temporary this old is stale whatever its process id says (a write
// takes milliseconds; the id may have been reused).
constexpr std::time_t kStaleSeconds = 3600;

bool all_digits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

bool is_temporary_name(const std::string& name, long* pid) {
    auto starts = [&](const char* prefix) { return name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; };
    std::size_t first = 0, dash = 0;
    if (starts(kTempPrefix)) {
        first = sizeof(kTempPrefix) - 1;
        dash = name.find('-', first);
        if (dash == std::string::npos || name.size() - dash - 1 != kRandomChars) return false;
    } else if (starts(kLegacyTempPrefix)) {
        first = sizeof(kLegacyTempPrefix) - 1;
        dash = name.find('.', first);
        if (dash == std::string::npos || !all_digits(name, dash + 1, name.size())) return false;
    } else {
        return false;
    }
    if (!all_digits(name, first, dash) || dash - first > 9) return false;
    if (pid) *pid = std::stol(name.substr(first, dash - first));
    return true;
}

#if !defined(_WIN32)

namespace {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// Follows symbolic links to the name that is finally written; false for a
// loop of links or a name that cannot be examined.
bool resolve_links(const std::string& path, std::string* target) {
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            *target = p;  // a new file, or the target of a dangling link
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = p;
            return true;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(p.c_str(), &link[0], link.size());
        if (n < 0) return false;
        if (n == 0 || static_cast<std::size_t>(n) >= link.size()) {
            errno = EINVAL;  // changed while it was read
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        p = link[0] == '/' ? link : folder_of(p) + link;
    }
    errno = ELOOP;
    return false;
}

// Writes the whole content; *written counts the bytes that went out, also
// on failure (errno tells why).
bool write_all(int fd, const std::string& content, std::size_t* written) {
    const char* p = content.data();
    std::size_t left = content.size();
    *written = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        *written += static_cast<std::size_t>(n);
    }
    return true;
}

WriteResult failed(WriteResult::State state, int error) {
    WriteResult r;
    r.state = state;
    r.error = error;
    return r;
}

WriteResult written() {
    WriteResult r;
    r.state = WriteResult::kWritten;
    return r;
}

// A FIFO, a device: written as it is, without truncation or renaming.
WriteResult write_directly(const std::string& target, const std::string& content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(WriteResult::kNothingWritten, errno);
    std::size_t count = 0;
    if (!write_all(fd, content, &count)) {
        const int e = errno;
        ::close(fd);
        return failed(count > 0 ? WriteResult::kPartlyWritten : WriteResult::kNothingWritten, e);
    }
    if (::close(fd) != 0) return failed(WriteResult::kPartlyWritten, errno);
    return written();
}

// Allocates the blocks of the file's first `size` bytes, so that writing
// them cannot run out of space. Where the file system allocates ahead, the
// size stays and readers see the old file until it is overwritten; where it
// cannot, the C library's emulation extends the file, and a failure cuts it
// back to its old end (the old bytes are not changed).
bool reserve_space(int fd, std::size_t size) {
    if (size == 0) return true;
#if defined(__linux__)
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
#endif
#if defined(__APPLE__)
    return true;  // no way to reserve: the overwrite itself finds out
#else
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const int e = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (e == 0) return true;
    // What the emulation added past the old end goes again.
    const int cut = ftruncate(fd, st.st_size);
    static_cast<void>(cut);
    errno = e;
    return false;
#endif
}

// Keeps the inode, so that every hard link, the owner and the mode stay.
// Nothing of the old content is touched until the new content's space is
// reserved.
WriteResult rewrite_in_place(const std::string& target, const std::string& content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(WriteResult::kNothingWritten, errno);
    std::size_t count = 0;
    WriteResult::State state = WriteResult::kNothingWritten;
    bool ok = reserve_space(fd, content.size());
    if (ok) {
        ok = write_all(fd, content, &count);
        if (ok || count > 0) state = WriteResult::kPartlyWritten;
    }
    if (ok) ok = ftruncate(fd, static_cast<off_t>(content.size())) == 0;
    if (ok) ok = fsync(fd) == 0;
    const int e = errno;
    if (::close(fd) != 0 && ok) return failed(WriteResult::kPartlyWritten, errno);
    return ok ? written() : failed(state, e);
}

bool process_gone(long pid) {
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes temporaries of this scheme that no write will finish: their
// process is gone or they are older than kStaleSeconds. Once per folder and
// process: a folder of thousands of files written one by one (a large
// block's corrected models) would otherwise be read once per file.
void remove_stale_temporaries(const std::string& folder) {
    static std::mutex swept_lock;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> hold(swept_lock);
        if (!swept.insert(folder).second) return;
    }
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        long pid = 0;
        if (!is_temporary_name(name, &pid)) continue;
        const std::string path = folder + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (process_gone(pid) || now - st.st_mtime > kStaleSeconds) ::unlink(path.c_str());
    }
    closedir(dir);
}

// A new file with an unpredictable name in `folder`, created exclusively
// with the usual permissions so that the umask applies; -1 on failure.
int create_temporary(const std::string& folder, std::string* name) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                           static_cast<std::uint64_t>(getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < kRandomChars; ++i) suffix += kChars[random() % (sizeof(kChars) - 1)];
        *name = folder + kTempPrefix + std::to_string(getpid()) + "-" + suffix;
        const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The rename is durable only once the folder's entry is on disk.
bool sync_folder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // a folder that cannot be opened for reading still took the file
    const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    ::close(fd);
    return ok;
}

// Writes a new file beside the target and renames it over the target.
// Sets *keep_owner (and writes nothing) where the new file cannot take the
// old one's owner.
WriteResult replace_atomically(const std::string& target, const struct stat* existing,
                               const std::string& content, bool* keep_owner) {
    const std::string folder = folder_of(target);
    remove_stale_temporaries(folder);
    std::string temp;
    const int fd = create_temporary(folder, &temp);
    if (fd < 0) return failed(WriteResult::kNothingWritten, errno);
    bool ok = true;
    if (existing) {
        // Owner first: changing it may clear the set-id bits the mode restores.
        if ((existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
            fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            *keep_owner = true;
            return failed(WriteResult::kNothingWritten, 0);
        }
        ok = fchmod(fd, existing->st_mode & 07777) == 0;
    }
    std::size_t count = 0;
    if (ok) ok = write_all(fd, content, &count);
    if (ok) ok = fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) ok = false, e = errno;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false, e = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        return failed(WriteResult::kNothingWritten, e);
    }
    // Renamed: the old content is gone, though the new one may not last.
    if (!sync_folder(folder)) return failed(WriteResult::kPartlyWritten, errno);
    return written();
}

}  // namespace

WriteResult write_whole_file(const char* path, const std::string& content) {
    std::string target;
    if (!resolve_links(path, &target)) return failed(WriteResult::kNothingWritten, errno);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return failed(WriteResult::kNothingWritten, errno);
    if (exists && S_ISDIR(st.st_mode)) return failed(WriteResult::kNothingWritten, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) return write_directly(target, content);
    if (exists && st.st_nlink > 1) return rewrite_in_place(target, content);
    bool keep_owner = false;
    const WriteResult r = replace_atomically(target, exists ? &st : nullptr, content, &keep_owner);
    return keep_owner ? rewrite_in_place(target, content) : r;
}

#else

// Without POSIX renames over an open target: the file is rewritten as text.
WriteResult write_whole_file(const char* path, const std::string& content) {
    WriteResult r;
    std::FILE* f = std::fopen(path, "w");
    if (!f) return r;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fflush(f) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    r.state = ok ? WriteResult::kWritten : WriteResult::kPartlyWritten;
    return r;
}

#endif

}  // namespace vorrask::detail
