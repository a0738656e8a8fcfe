#include "thread_option.h"

#include <cstdlib>
#include <thread>

#include "cli.h"

namespace vtool {

namespace {
// The default count until the library's thread settings are there.
int default_threads() {
    if (const char* env = std::getenv("VORRASK_THREADS")) {
        long n = 0;
        if (parse_long(env, &n) && n >= 1 && n <= kMaxThreads) return static_cast<int>(n);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}
}  // namespace

int thread_option(const Args& args) {
    return static_cast<int>(args.get_int("threads", default_threads(), 1, kMaxThreads));
}

}  // namespace vtool
