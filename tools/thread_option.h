// The --threads option of the text pipelines.
#ifndef VORRASK_TOOLS_THREAD_OPTION_H
#define VORRASK_TOOLS_THREAD_OPTION_H

#include <vorrask/threads.hpp>

namespace vtool {

class Args;

// Largest --threads.
constexpr long kMaxThreads = vorrask::kMaxThreadCount;

// --threads N (1..kMaxThreads) when given, else the library's count (the
// environment variable VORRASK_THREADS where it holds a positive number,
// else the machine's cores). The library's batch paths then use it too.
int thread_option(const Args& args);

}  // namespace vtool

#endif
