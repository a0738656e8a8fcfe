// WriteRPCParameters onto every kind of name a path can be: links, files
// with several names, FIFOs and devices, files of another owner, folders
// holding the temporaries of earlier, killed writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "fixtures/message_capture.h"
#include "fixtures/realistic_rpc.h"
#include "full_disk.h"
#include "rfm/file_write.h"
#include "rfm/rpc_file.h"
#include "rfm/vorrask.h"
#include "scratch_files.h"
#include "vorrask/rpc_model.hpp"

namespace fs = std::filesystem;

namespace {

using testfiles::read_file;
using testfiles::write_file;

class WriteTarget : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    std::string path(const std::string& name) const { return dir_.path(name); }
    // The result of the write and the number of messages it showed.
    std::pair<int, int> write(const std::string& p) const {
        fixtures::MessageCapture capture;
        const int result = CLASS_RFM().WriteRPCParameters(p.c_str(), record_);
        return {result, static_cast<int>(capture.messages().size())};
    }
    std::string expected() const { return vorrask::detail::format_rpc_text(record_); }
    // A device node like the system's, or false where nodes cannot be made.
    bool make_device(const std::string& p, unsigned major_no, unsigned minor_no) const {
        return mknod(p.c_str(), S_IFCHR | 0666, makedev(major_no, minor_no)) == 0;
    }
    bool is_link(const std::string& p) const {
        std::error_code ec;
        return fs::is_symlink(fs::symlink_status(p, ec));
    }

    const testfiles::Dir dir_{"vorrask-targets"};
    _rpc_2 record_ = fixtures::backward_view();
};

TEST_F(WriteTarget, SymbolicLinksAreWrittenThroughAndStayLinks) {
    // A link to a file, a relative link to a link, a dangling link and a
    // dangling link into a sub-folder: the file at the end of each is
    // written (created where it is missing).
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    write_file(path("old.rpc"), "old");
    ASSERT_EQ(symlink(path("old.rpc").c_str(), path("to_old").c_str()), 0);
    ASSERT_EQ(symlink("to_old", path("to_to_old").c_str()), 0);
    ASSERT_EQ(symlink("new.rpc", path("dangling").c_str()), 0);
    ASSERT_EQ(symlink("sub/deep.rpc", path("dangling_deep").c_str()), 0);
    const struct {
        const char* link;
        const char* target;
    } cases[] = {{"to_old", "old.rpc"},
                 {"to_to_old", "old.rpc"},
                 {"dangling", "new.rpc"},
                 {"dangling_deep", "sub/deep.rpc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        if (std::string(c.target) == "old.rpc") write_file(path("old.rpc"), "old");
        EXPECT_EQ(write(path(c.link)), std::make_pair(1, 0));
        EXPECT_TRUE(is_link(path(c.link)));
        EXPECT_EQ(read_file(path(c.target)), expected());
    }
}

TEST_F(WriteTarget, LinkLoopsAndLinksToFoldersAreRefused) {
    ASSERT_EQ(symlink("b", path("a").c_str()), 0);
    ASSERT_EQ(symlink("a", path("b").c_str()), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("folder", path("to_folder").c_str()), 0);
    for (const char* name : {"a", "to_folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(write(path(name)), std::make_pair(0, 1));
        EXPECT_TRUE(is_link(path(name)));
    }
    EXPECT_TRUE(fs::is_empty(path("folder")));
}

TEST_F(WriteTarget, AFileWithSeveralNamesIsRewrittenSoThatEveryNameSeesIt) {
    write_file(path("one.rpc"), std::string(20000, 'x'));  // longer than the new content
    ASSERT_EQ(link(path("one.rpc").c_str(), path("two.rpc").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(path("one.rpc").c_str(), &before), 0);
    EXPECT_EQ(write(path("one.rpc")), std::make_pair(1, 0));
    EXPECT_EQ(read_file(path("two.rpc")), expected());
    EXPECT_EQ(read_file(path("one.rpc")), expected());
    struct stat after;
    ASSERT_EQ(stat(path("two.rpc").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
}

TEST_F(WriteTarget, OnAFullDiskEveryNameKeepsItsOldContent) {
    // The new text needs more pages than the old one holds; the disk has
    // none left. Whether the file is replaced (one name) or rewritten in
    // place (two names), the writer fails and nothing of the old is lost.
    const testfiles::FullDisk disk(path("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const std::string old = "the old model, one page\n";
    vorrask::RpcModel model;
    model.rpc = record_;
    const struct {
        const char* name;
        bool hard_link, legacy;
    } cases[] = {{"one name, WriteRPCParameters", false, true},
                 {"two names, WriteRPCParameters", true, true},
                 {"one name, write_rpc", false, false},
                 {"two names, write_rpc", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = disk.path("one.rpc"), two = disk.path("two.rpc");
        write_file(one, old);
        if (c.hard_link) {
            ASSERT_EQ(link(one.c_str(), two.c_str()), 0);
        }
        disk.fill();
        if (c.legacy) {
            EXPECT_EQ(write(one), std::make_pair(0, 1));
        } else {
            try {
                vorrask::write_rpc(one, model, vorrask::RpcFormat::Vorrask);
                ADD_FAILURE() << "a write onto a full disk reported success";
            } catch (const vorrask::Error& e) {
                EXPECT_NE(std::string(e.what()).find("nothing was written"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(read_file(one), old);
        if (c.hard_link) {
            EXPECT_EQ(read_file(two), old);
        }
        // With the space back, the same write goes through to every name.
        disk.empty();
        EXPECT_EQ(write(one), std::make_pair(1, 0));
        EXPECT_EQ(read_file(one), expected());
        if (c.hard_link) {
            EXPECT_EQ(read_file(two), expected());
        }
        fs::remove(one);
        fs::remove(two);
    }
}

TEST_F(WriteTarget, AnOrdinaryFileIsStillReplacedByANewOneWithItsOwnerGroupAndMode) {
    write_file(path("image.rpc"), "old");
    ASSERT_EQ(chmod(path("image.rpc").c_str(), 0640), 0);
    const bool chowned = chown(path("image.rpc").c_str(), 4321, 8765) == 0;
    struct stat before;
    ASSERT_EQ(stat(path("image.rpc").c_str(), &before), 0);
    EXPECT_EQ(write(path("image.rpc")), std::make_pair(1, 0));
    struct stat after;
    ASSERT_EQ(stat(path("image.rpc").c_str(), &after), 0);
    EXPECT_EQ(read_file(path("image.rpc")), expected());
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (!chowned) GTEST_SKIP() << "files cannot be given to another owner here";
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 8765u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(WriteTarget, AFifoIsWrittenIntoDirectly) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    // The reader is there before the write, so that opening does not wait.
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(write(path("pipe")), std::make_pair(1, 0));
    std::string got(expected().size() + 16, '\0');
    const ssize_t n = ::read(reader, &got[0], got.size());
    ::close(reader);
    ASSERT_GT(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, expected());
    struct stat st;
    ASSERT_EQ(lstat(path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(WriteTarget, DevicesAreWrittenDirectlyAndTheirErrorsReported) {
    // Nodes like /dev/full (every write fails: no space) and /dev/null.
    if (!make_device(path("full"), 1, 7) || !make_device(path("null"), 1, 3))
        GTEST_SKIP() << "device nodes cannot be made here";
    const struct {
        const char* name;
        int result, messages;
    } cases[] = {{"full", 0, 1}, {"null", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(path(c.name)), std::make_pair(c.result, c.messages));
        struct stat st;
        ASSERT_EQ(lstat(path(c.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // Also through a link.
    ASSERT_EQ(symlink("full", path("to_full").c_str()), 0);
    EXPECT_EQ(write(path("to_full")), std::make_pair(0, 1));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

void set_age(const std::string& p, long seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST_F(WriteTarget, TemporariesOfKilledWritesNeitherBlockNorStay) {
    // Every name the earlier, fixed-suffix scheme would try for this process.
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt)
        write_file(path(".vorrask." + pid + "." + std::to_string(attempt)), "stale");
    const std::string dead = std::to_string(testfiles::finished_pid());
    const std::string dead_new = ".vorrask-" + dead + "-AbCdEfGh";
    const std::string dead_old = ".vorrask." + dead + ".7";
    const std::string live_old = ".vorrask-" + pid + "-OldOldOl";
    const std::string live_fresh = ".vorrask-" + pid + "-FreshFre";  // a write under way
    const std::string other = ".vorrask-notes";                      // not a temporary
    for (const std::string& n : {dead_new, dead_old, live_old, live_fresh, other})
        write_file(path(n), "stale");
    set_age(path(live_old), 2 * 3600);

    EXPECT_EQ(write(path("image.rpc")), std::make_pair(1, 0));
    EXPECT_EQ(read_file(path("image.rpc")), expected());
    for (const std::string& gone : {dead_new, dead_old, live_old}) EXPECT_FALSE(fs::exists(path(gone))) << gone;
    for (const std::string& kept : {live_fresh, other}) EXPECT_TRUE(fs::exists(path(kept))) << kept;
    // The fixed-suffix names of this live process stay (they are fresh) but
    // did not stop the write.
    EXPECT_TRUE(fs::exists(path(".vorrask." + pid + ".0")));
}

TEST(TemporaryNames, TheSchemeIsRecognisedExactly) {
    long pid = 0;
    EXPECT_TRUE(vorrask::detail::is_temporary_name(".vorrask-123-abcdEFG9", &pid));
    EXPECT_EQ(pid, 123);
    EXPECT_TRUE(vorrask::detail::is_temporary_name(".vorrask.77.99", &pid));
    EXPECT_EQ(pid, 77);
    for (const char* other : {".vorrask-123-abc", ".vorrask-x-abcdefgh", ".vorrask.77.", "vorrask-1-abcdefgh",
                              ".vorrask-output", ".vorrask.77.9a", ".vorrask--abcdefgh"})
        EXPECT_FALSE(vorrask::detail::is_temporary_name(other, &pid)) << other;
}

}  // namespace
