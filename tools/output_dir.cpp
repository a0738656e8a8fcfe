#include "output_dir.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <vorrask/threads.hpp>

#include "cli.h"

namespace fs = std::filesystem;

namespace vtool {

namespace {
// Marks a directory as written by this tool: "vorrask COMMAND", the layout
// line, then one line per file written, "file SIZE CHECKSUM PATH", and per
// directory, "dir PATH" (PATH relative, '/'-separated, the rest of the
// line). A later run replaces the directory only while all of it is as
// written: nothing added, changed, grown or gone.
const char kMarker[] = ".vorrask-output";
const char kMarkerLayout[] = "# file SIZE FNV-1a-64 PATH, dir PATH";
// Staging names: ".<name>.vorrask-<pid>-XXXXXX" (mkdtemp fills the X).
const char kStagingTag[] = ".vorrask-";
// Earlier versions' staging names: ".<name>.tmp-XXXXXX", without a pid.
const char kLegacyStagingTag[] = ".tmp-";
// A staging directory this old is stale even if its pid runs (reused), and
// one of the earlier scheme after an hour; runs are minutes long.
constexpr auto kStaleAge = std::chrono::hours(24);
constexpr auto kLegacyStaleAge = std::chrono::hours(1);

std::string make_temp_dir(const fs::path& parent, const std::string& stem) {
    std::string pattern =
        (parent / ("." + stem + kStagingTag + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw WorkError(parent.string() + ": cannot create a directory in it");
    // mkdtemp makes it private; the result is an ordinary directory.
    const mode_t mask = umask(0);
    umask(mask);
    std::error_code ec;
    fs::permissions(pattern, static_cast<fs::perms>(0777 & ~mask), ec);
    return pattern;
}

// Follows symbolic links (also dangling ones, whose target is created).
fs::path resolve_links(fs::path path, const std::string& option) {
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) throw UsageError(option + ": cannot read the link: " + ec.message());
        path = (link.is_absolute() ? link : path.parent_path() / link).lexically_normal();
    }
    throw UsageError(option + ": too many levels of symbolic links");
}

// The canonical form of a path that may not exist yet.
fs::path canonical_of(const fs::path& path) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path).lexically_normal() : c;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

// What the marker records of one entry. Anything but a file or a
// directory (a link, a FIFO) is "other" and never matches a record.
struct Entry {
    enum Kind { kFile, kDir, kOther } kind = kOther;
    std::uintmax_t size = 0;
    std::uint64_t checksum = 0;
    bool operator==(const Entry& o) const {
        return kind == o.kind && kind != kOther && size == o.size && checksum == o.checksum;
    }
};

// FNV-1a over the whole file; false where it cannot be read.
bool checksum_of(const fs::path& file, std::uintmax_t* size, std::uint64_t* checksum) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::uint64_t h = 14695981039346656037ull;
    std::uintmax_t n = 0;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            h ^= static_cast<unsigned char>(buffer[i]);
            h *= 1099511628211ull;
        }
        n += static_cast<std::uintmax_t>(got);
    }
    if (in.bad()) return false;
    *size = n;
    *checksum = h;
    return true;
}

// Every file and directory below dir, relative to it, without the marker;
// the files' checksums on threads (a large block's output is a thousand
// files and one of tens of megabytes).
std::map<std::string, Entry> contents_of(const fs::path& dir) {
    std::map<std::string, Entry> entries;
    std::vector<std::pair<Entry*, fs::path>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(dir).generic_string();
        if (rel == kMarker) continue;
        Entry& e = entries[rel];
        std::error_code s;
        const fs::file_status st = it->symlink_status(s);
        if (fs::is_directory(st)) e.kind = Entry::kDir;
        else if (fs::is_regular_file(st)) files.emplace_back(&e, it->path());
    }
    const long n = static_cast<long>(files.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, vorrask::thread_count_now()))
    for (long i = 0; i < n; ++i) {
        Entry& e = *files[static_cast<std::size_t>(i)].first;
        if (checksum_of(files[static_cast<std::size_t>(i)].second, &e.size, &e.checksum)) e.kind = Entry::kFile;
    }
    return entries;
}

void write_marker(const fs::path& dir, const std::string& command,
                  const std::map<std::string, Entry>& entries) {
    std::ofstream marker(dir / kMarker);
    marker << "vorrask " << command << '\n' << kMarkerLayout << '\n';
    for (const auto& [name, e] : entries) {
        if (e.kind == Entry::kDir) {
            marker << "dir " << name << '\n';
        } else {
            char sum[17];
            std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(e.checksum));
            marker << "file " << e.size << ' ' << sum << ' ' << name << '\n';
        }
    }
    marker.close();
    if (!marker) throw WorkError((dir / kMarker).string() + ": cannot write");
}

// One entry line of the marker; false for a line of no known form.
bool parse_entry(const std::string& line, std::string* name, Entry* e) {
    if (line.rfind("dir ", 0) == 0) {
        *name = line.substr(4);
        e->kind = Entry::kDir;
        return !name->empty();
    }
    if (line.rfind("file ", 0) != 0) return false;
    std::istringstream in(line.substr(5));
    std::string size, sum;
    if (!(in >> size >> sum) || sum.size() != 16 || in.get() != ' ') return false;
    std::getline(in, *name);
    const auto s = std::from_chars(size.data(), size.data() + size.size(), e->size);
    const auto c = std::from_chars(sum.data(), sum.data() + sum.size(), e->checksum, 16);
    e->kind = Entry::kFile;
    return s.ec == std::errc() && s.ptr == size.data() + size.size() && c.ec == std::errc() &&
           c.ptr == sum.data() + sum.size() && !name->empty();
}

// Why an existing, non-empty directory may not be replaced by `command`'s
// output, or "" when it may: the same command wrote everything in it, and
// nothing of it has changed since.
std::string why_not_replaceable(const fs::path& dir, const std::string& command) {
    std::ifstream marker(dir / kMarker);
    if (!marker) return "exists and holds files not written by vorrask";
    std::string first, layout;
    std::getline(marker, first);
    if (first != "vorrask " + command)
        return "was written by " + (first.rfind("vorrask ", 0) == 0 ? first : "an earlier vorrask") +
               ", not by vorrask " + command + ", and is left alone";
    const std::string left_alone = "; the folder is left alone (remove it, or choose another --out)";
    std::getline(marker, layout);
    if (layout != kMarkerLayout)
        return "was written by an earlier vorrask " + command +
               ", which recorded no sizes or checksums of its files, so that changes to them cannot "
               "be seen" + left_alone;
    std::map<std::string, Entry> written;
    for (std::string line; std::getline(marker, line);) {
        std::string name;
        Entry e;
        if (!parse_entry(line, &name, &e))
            return std::string("its marker ") + kMarker + " is damaged" + left_alone;
        written[name] = e;
    }
    const std::map<std::string, Entry> now = contents_of(dir);
    for (const auto& [name, e] : written) {
        const auto found = now.find(name);
        if (found == now.end())
            return "\"" + name + "\", which vorrask " + command + " wrote, is gone" + left_alone;
        if (!(found->second == e))
            return "\"" + name + "\" was changed since vorrask " + command + " wrote it" + left_alone;
    }
    for (const auto& entry : now)
        if (!written.count(entry.first))
            return "holds \"" + entry.first + "\", which vorrask " + command + " did not write";
    return "";
}

bool process_gone(long pid) {
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Staging directories of runs that were killed: their process is gone, or
// they are older than any run takes. Only directories that are empty or
// hold a marker are removed.
void remove_stale_staging(const fs::path& parent) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        long pid = 0;
        if (!is_staging_name(it->path().filename().string(), &pid)) continue;
        std::error_code e;
        if (!fs::is_directory(fs::symlink_status(it->path(), e))) continue;
        const auto age = now - fs::last_write_time(it->path(), e);
        if (e) continue;
        const bool stale = pid ? process_gone(pid) || age > kStaleAge : age > kLegacyStaleAge;
        if (!stale) continue;
        // The earlier scheme's names are less particular: only with a marker.
        if (fs::exists(it->path() / kMarker, e) || (pid && fs::is_empty(it->path(), e)))
            fs::remove_all(it->path(), e);
    }
}
}  // namespace

void refuse_input_as_output(const std::string& option, const std::string& path,
                            const std::vector<std::string>& inputs) {
    std::error_code ec;
    for (const std::string& input : inputs) {
        if (input.empty() || input == "-") continue;
        if (canonical_of(path) == canonical_of(input) || fs::equivalent(path, input, ec))
            throw UsageError(option + " " + path + ": is " + input +
                             ", an input of this run (vorrask never overwrites its inputs)");
    }
}

bool is_staging_name(const std::string& name, long* pid) {
    if (name.size() < 8 || name[0] != '.') return false;
    const std::string random = name.substr(name.size() - 6);
    for (char c : random)
        if (c == '/' || c == '.') return false;
    const std::string head = name.substr(0, name.size() - 6);
    const std::size_t legacy = sizeof(kLegacyStagingTag) - 1;
    if (head.size() > legacy + 1 && head.compare(head.size() - legacy, legacy, kLegacyStagingTag) == 0) {
        *pid = 0;
        return true;
    }
    // ".<name>.vorrask-<pid>-"
    if (head.empty() || head.back() != '-') return false;
    const std::size_t tag = head.rfind(kStagingTag);
    if (tag == std::string::npos || tag == 0) return false;
    const std::string digits = head.substr(tag + sizeof(kStagingTag) - 1,
                                           head.size() - 1 - tag - (sizeof(kStagingTag) - 1));
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *pid = std::stol(digits);
    return true;
}

StagedDir::StagedDir(const std::string& target, const std::string& command,
                     const std::vector<std::string>& inputs)
    : target_(target), command_(command) {
    if (target.empty()) throw UsageError("--out needs a directory name");
    const std::string option = "--out " + target;
    fs::path path = fs::path(target).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    path = resolve_links(path, option);
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent, ec))
        throw UsageError(option + ": the directory " + parent.string() + " does not exist");
    const fs::path where = canonical_of(path);
    for (const std::string& input : inputs) {
        if (input.empty() || input == "-") continue;
        // The name itself (a link to elsewhere would be deleted with the
        // directory) and what it leads to.
        const fs::path name = fs::path(input).lexically_normal();
        const fs::path named = canonical_of(name.parent_path().empty() ? "." : name.parent_path()) /
                               name.filename();
        if (is_within(named, where) || is_within(canonical_of(name), where))
            throw UsageError(option + ": holds " + input +
                             ", an input of this run: choose another output directory "
                             "(vorrask never overwrites or deletes its inputs)");
    }
    if (fs::exists(path, ec)) {
        if (!fs::is_directory(path, ec))
            throw UsageError(option + ": exists and is not a directory");
        if (!fs::is_empty(path, ec)) {
            const std::string why = why_not_replaceable(path, command);
            if (!why.empty()) throw UsageError(option + ": " + why);
        }
    }
    remove_stale_staging(parent);
    resolved_ = path.string();
    staging_ = make_temp_dir(parent, path.filename().string());
    write_marker(staging_, command_, {});
}

StagedDir::~StagedDir() {
    if (committed_) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
}

std::string StagedDir::file(const std::string& name) const {
    return (fs::path(staging_) / name).string();
}

void StagedDir::commit() {
    write_marker(staging_, command_, contents_of(staging_));
    std::error_code ec;
    const fs::path target(resolved_);
    std::string old;
    if (fs::exists(target, ec)) {
        // Move the old directory aside first: rename cannot replace a
        // non-empty directory.
        old = make_temp_dir(target.parent_path().empty() ? fs::path(".") : target.parent_path(),
                            target.filename().string() + ".old");
        fs::remove(old, ec);
        fs::rename(target, old, ec);
        if (ec) throw WorkError(target_ + ": cannot replace: " + ec.message());
    }
    fs::rename(staging_, target, ec);
    if (ec) {
        std::error_code ignored;
        if (!old.empty()) fs::rename(old, target, ignored);
        throw WorkError(target_ + ": cannot create: " + ec.message());
    }
    committed_ = true;
    if (!old.empty()) fs::remove_all(old, ec);
}

}  // namespace vtool
