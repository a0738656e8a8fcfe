// The OpenMP wait policy of the programs built here (the command, the
// benchmarks): where the user chose none (neither OMP_WAIT_POLICY nor
// GOMP_SPINCOUNT is set), threads that wait for work or at a barrier sleep
// instead of spinning, so that on a machine other work keeps busy they
// leave their CPUs to it and are not themselves pushed off the CPUs that
// the slowest thread of a team needs.
//
// The OpenMP runtime reads its environment once, in its initialiser, which
// runs before main and before the C library has made the environment
// writable to a program's own initialisers; the runtime looks the variable
// up through getenv, which a program's definition takes the place of in
// every shared library. This one is the C library's lookup, answering
// "passive" for an unset OMP_WAIT_POLICY where GOMP_SPINCOUNT is unset too.
#include <cstring>

extern "C" char** environ;

namespace {

const char* lookup(const char* name) {
    if (!name || !environ) return nullptr;
    const std::size_t length = std::strlen(name);
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
    return nullptr;
}

char kPassive[] = "passive";

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
    const char* value = lookup(name);
    if (!value && name && std::strcmp(name, "OMP_WAIT_POLICY") == 0 && !lookup("GOMP_SPINCOUNT"))
        return kPassive;
    return const_cast<char*>(value);
}
