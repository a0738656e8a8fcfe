// Writing a whole file so that readers never see half of it and a failed
// write loses nothing: the one place where the library puts bytes on disk.
#ifndef VORRASK_RFM_FILE_WRITE_H
#define VORRASK_RFM_FILE_WRITE_H

#include <string>

namespace vorrask::detail {

// What a write did: the whole content is on disk, or it failed and left
// the old content (or no file) as it was, or it failed after it had begun
// to overwrite the old bytes. `error` is the errno of the failure (0 where
// none is known).
struct WriteResult {
    enum State { kWritten, kNothingWritten, kPartlyWritten } state = kNothingWritten;
    int error = 0;
    bool ok() const { return state == kWritten; }
};

// Writes content to path, creating it or replacing what it held.
//  - A symbolic link is followed (through chains of links): its target is
//    written, and created when the link dangles.
//  - An ordinary file with one name is replaced atomically: the content goes
//    to a new file in the same folder, which takes the owner, group and mode
//    of the old one, is synced and renamed over it; the folder is synced
//    after the rename. A failed write leaves the old file as it was.
//  - An ordinary file with several names (hard links), or one whose owner
//    the writer cannot give to a new file, is rewritten in place, so that
//    every name sees the new content and owner and mode stay. The space of
//    the new content is reserved before the first old byte is overwritten:
//    a full disk fails the write with the old content intact; only an error
//    while writing (of the device, or a copy-on-write file system that
//    needs space for the overwrite too) may leave it partly written.
//  - A FIFO, a device or anything else that is not a directory is opened and
//    written directly; its write errors (a full device) fail the write.
// Temporary files are named ".vorrask-<pid>-<random>"; stale ones in the
// folder (their process is gone, or older than an hour) are removed first.
WriteResult write_whole_file(const char* path, const std::string& content);

// The name scheme of the temporaries, for the tests: true when `name` is
// one of them (or of the fixed-suffix scheme used before) and sets *pid.
bool is_temporary_name(const std::string& name, long* pid);

}  // namespace vorrask::detail

#endif
