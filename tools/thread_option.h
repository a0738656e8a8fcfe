// The --threads option of the text pipelines.
#ifndef VORRASK_TOOLS_THREAD_OPTION_H
#define VORRASK_TOOLS_THREAD_OPTION_H

#include <vorrask/threads.hpp>

namespace vtool {

class Args;

// Largest --threads.
constexpr long kMaxThreads = vorrask::kMaxThreadCount;

// --threads N (1..kMaxThreads) when given, and the library's batch paths
// then use it too; else the count the library's threaded paths take now
// (VORRASK_THREADS where it holds a positive number, else the CPUs the
// process may run on that other work leaves free), which they keep
// choosing for themselves.
int thread_option(const Args& args);

}  // namespace vtool

#endif
