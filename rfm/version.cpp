// The version numbers come from the build (the project's version in CMake).
#include "vorrask/version.hpp"

#define VORRASK_STRINGIFY_(x) #x
#define VORRASK_STRINGIFY(x) VORRASK_STRINGIFY_(x)

namespace vorrask {

Version version() { return {VORRASK_VERSION_MAJOR, VORRASK_VERSION_MINOR, VORRASK_VERSION_PATCH}; }

const char* version_string() {
    return VORRASK_STRINGIFY(VORRASK_VERSION_MAJOR) "." VORRASK_STRINGIFY(
        VORRASK_VERSION_MINOR) "." VORRASK_STRINGIFY(VORRASK_VERSION_PATCH);
}

}  // namespace vorrask
