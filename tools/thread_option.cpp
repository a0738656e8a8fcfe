#include "thread_option.h"

#include <vorrask/threads.hpp>

#include "cli.h"

namespace vtool {

int thread_option(const Args& args) {
    const int n = static_cast<int>(args.get_int("threads", vorrask::thread_count(), 1, kMaxThreads));
    vorrask::set_thread_count(n);
    return n;
}

}  // namespace vtool
