// A full disk for the tests of writes: a small tmpfs mounted on a folder
// and filled to its last byte, so that any write that needs one more page
// fails with "no space left on device" whoever the writer is (a permission
// proves nothing to a test that runs as root).
#ifndef VORRASK_TESTS_FULL_DISK_H
#define VORRASK_TESTS_FULL_DISK_H

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testfiles {

class FullDisk {
public:
    // Mounts a tmpfs of `kilobytes` on `folder` (made here); mounted() is
    // false where this process may not mount one.
    FullDisk(const std::string& folder, int kilobytes = 64) : folder_(folder) {
        if (::mkdir(folder.c_str(), 0755) != 0) return;
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~FullDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Takes every free byte into a filler file.
    void fill() const {
        const int fd = ::open(path(kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        ::close(fd);
    }
    // Gives the space back.
    void empty() const { ::unlink(path(kFiller).c_str()); }

private:
    static constexpr const char* kFiller = "filler";
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace testfiles

#endif
