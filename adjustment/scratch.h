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

// The same without the zero fill, for large arrays that are written in full
// before they are read: their pages are first touched by the threads that
// fill them, not all at once by the caller.
template <class T>
std::unique_ptr<T[]> uninitialised_array(std::size_t count) noexcept {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace vorrask::detail

#endif
