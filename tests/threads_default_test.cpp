// The library's default thread count follows the CPUs the process may run
// on (its affinity mask), read at every call; the command and the Python
// module make OpenMP's waiting threads sleep unless the user chose a policy.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>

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
