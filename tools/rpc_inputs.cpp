#include "rpc_inputs.h"

#include <cstring>

#include "cli.h"

namespace vtool {

_rpc_2 read_rpc(const std::string& path) {
    _rpc_2 rpc;
    std::memset(&rpc, 0, sizeof(rpc));
    CLASS_RFM rfm;
    if (!rfm.ReadRPCParameters(path.c_str(), &rpc)) throw AlreadyReported();
    return rpc;
}

std::vector<_rpc_2> read_rpcs(const std::vector<std::string>& paths, size_t min_count) {
    if (paths.size() < min_count)
        throw UsageError("expected at least " + std::to_string(min_count) + " RPC file" +
                         (min_count == 1 ? "" : "s") + ", got " + std::to_string(paths.size()));
    if (paths.size() > static_cast<size_t>(vorrask::kMaxBlockImages))
        throw UsageError("at most " + std::to_string(vorrask::kMaxBlockImages) +
                         " RPC files, got " + std::to_string(paths.size()));
    std::vector<_rpc_2> records;
    records.reserve(paths.size());
    for (const std::string& path : paths) records.push_back(read_rpc(path));
    return records;
}

}  // namespace vtool
