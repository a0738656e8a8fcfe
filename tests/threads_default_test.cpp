// The library's default thread count follows the CPUs the process may run
// on (its affinity mask), read at every call, and the threaded paths take of
// them those other work leaves free; the command and the Python module make
// OpenMP's waiting threads sleep unless the user chose a policy.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tool_process.h"
#include "vorrask/threads.hpp"

namespace {

// Restores the process's affinity mask and the library's count.
class AffinityGuard {
public:
    AffinityGuard() { ok_ = sched_getaffinity(0, sizeof(saved_), &saved_) == 0; }
    ~AffinityGuard() {
        if (ok_) sched_setaffinity(0, sizeof(saved_), &saved_);
        vorrask::set_thread_count(0);
    }
    bool ok() const { return ok_; }
    const cpu_set_t& saved() const { return saved_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

}  // namespace

TEST(DefaultThreadCount, FollowsTheCpusTheProcessMayRunOn) {
    AffinityGuard guard;
    if (!guard.ok()) GTEST_SKIP() << "no affinity mask here";
    if (std::getenv("VORRASK_THREADS")) GTEST_SKIP() << "VORRASK_THREADS is set";
    vorrask::set_thread_count(0);
    EXPECT_EQ(vorrask::thread_count(), CPU_COUNT(&guard.saved()));
    // One, then two of the CPUs allowed now.
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &guard.saved())) continue;
        CPU_SET(cpu, &fewer);
        ++taken;
        ASSERT_EQ(sched_setaffinity(0, sizeof(fewer), &fewer), 0);
        EXPECT_EQ(vorrask::thread_count(), taken);
    }
    // A count set by call or environment still wins.
    vorrask::set_thread_count(6);
    EXPECT_EQ(vorrask::thread_count(), 6);
}

// Busy processes beside the caller leave fewer CPUs to the default count the
// threaded paths take (other work on the machine only lowers it further);
// a count that was set is taken as it is.
TEST(DefaultThreadCount, TakesOnlyTheCpusOtherWorkLeavesFree) {
    if (std::getenv("VORRASK_THREADS")) GTEST_SKIP() << "VORRASK_THREADS is set";
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    vorrask::set_thread_count(0);
    const int usable = vorrask::thread_count();
    if (online < 4 || usable != online) GTEST_SKIP() << "needs four CPUs, all usable";
    const int busy = static_cast<int>(online / 2);
    std::vector<pid_t> children;
    for (int i = 0; i < busy; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // The kernel's count is read at most ten times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int now = vorrask::thread_count_now();
    vorrask::set_thread_count(3);
    const int set = vorrask::thread_count_now();
    vorrask::set_thread_count(0);
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    EXPECT_GE(now, 1);
    EXPECT_LE(now, usable - busy + 1);  // a child the sample missed at most
    EXPECT_EQ(set, 3);
    EXPECT_EQ(vorrask::thread_count(), usable);  // the count itself is the CPUs'
}

#ifdef VORRASK_TOOL
// What the OpenMP runtime took as its spin count, as it shows its settings.
TEST(CommandWaitPolicy, WaitingThreadsSleepUnlessTheUserChoseAPolicy) {
    tooltest::Scratch s;
    const struct {
        const char* env;
        const char* spin;
    } cases[] = {
        {"env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT", "GOMP_SPINCOUNT = '0'"},
        {"env -u GOMP_SPINCOUNT OMP_WAIT_POLICY=active", "GOMP_SPINCOUNT = '30000000000'"},
        {"env -u OMP_WAIT_POLICY GOMP_SPINCOUNT=1234", "GOMP_SPINCOUNT = '1234'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const tooltest::Result r =
            s.shell(std::string(c.env) + " OMP_DISPLAY_ENV=verbose", "--version", "/dev/null");
        EXPECT_EQ(r.status, 0);
        if (r.err.find("GOMP_SPINCOUNT") == std::string::npos)
            GTEST_SKIP() << "this OpenMP runtime does not show its spin count";
        EXPECT_NE(r.err.find(c.spin), std::string::npos) << r.err;
    }
}
#endif
