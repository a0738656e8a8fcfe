// Reading and writing the project's own RPC layout through the legacy
// functions, with their messages turned into exceptions. Used where the
// library's readers and writers (rpc_model.hpp) are not yet there.
#ifndef VORRASK_PY_LEGACY_IO_H
#define VORRASK_PY_LEGACY_IO_H

#include <string>

#include "vorrask.h"

namespace vorrask_py {

// Throws vorrask::Error with the library's message in English.
_rpc_2 legacy_read(const std::string& path);
void legacy_write(const std::string& path, const _rpc_2& rpc);

}  // namespace vorrask_py

#endif
