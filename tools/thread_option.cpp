/*
 * Settles one thread count for a command's pipeline and the library.
 */
#include "thread_option.h"

#include <vorrask/threads.hpp>

#include "cli.h"

namespace vtool {

int thread_option(const Args& args) {
    if (!args.has("threads")) return vorrask::thread_count_now();
    const int n = static_cast<int>(args.get_int("threads", 1, 1, kMaxThreads));
    // Must precede the library's batch calls, which otherwise ignore n.
    vorrask::set_thread_count(n);
    return n;
}

}  // namespace vtool
