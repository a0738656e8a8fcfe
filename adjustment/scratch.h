// Zero-filled scratch arrays that report a failed allocation as a null
// pointer instead of an exception, so that a caller can take all its memory
// first and give up cleanly before it has written anything.
#ifndef VORRASK_ADJUSTMENT_SCRATCH_H
#define VORRASK_ADJUSTMENT_SCRATCH_H

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace vorrask::detail {

template <class T>
std::unique_ptr<T[]> zeroed_array(std::size_t count) noexcept {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

}  // namespace vorrask::detail

#endif
