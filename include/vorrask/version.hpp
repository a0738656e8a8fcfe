// The library's version, for programs that check at run time what they were
// linked with (the header's numbers say what they were compiled against).
#ifndef VORRASK_VERSION_HPP
#define VORRASK_VERSION_HPP

#include "vorrask.h"

namespace vorrask {

struct Version {
    int major;
    int minor;
    int patch;
};

// The version of the shared library in use, and the same as "MAJOR.MINOR.PATCH".
VORRASK_API Version version();
VORRASK_API const char* version_string();

}  // namespace vorrask

#endif
