// The exception of the C++ interface; its destructor is the key function that
// gives it one exported type identity across the shared library's boundary.
#include "vorrask/error.hpp"

namespace vorrask {

Error::~Error() = default;

}  // namespace vorrask
