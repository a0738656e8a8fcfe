// The one exception of Vorrask's C++ interface. Every function of
// include/vorrask/*.hpp that fails throws vorrask::Error with an English
// message naming what failed (the file, the line or element, the field).
// Per-point outcomes of batch calls (conversion and locating statuses) are
// results, not errors: they come back beside the points.
#ifndef VORRASK_ERROR_HPP
#define VORRASK_ERROR_HPP

#include <stdexcept>

#include "vorrask.h"

namespace vorrask {

class VORRASK_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~Error() override;
};

}  // namespace vorrask

#endif
