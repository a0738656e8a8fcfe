// The RPC parameter text file: parsing and formatting, apart from the file
// system so that both can be tested and fuzzed on memory.
#ifndef VORRASK_RFM_RPC_FILE_H
#define VORRASK_RFM_RPC_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "rfm/vorrask.h"

namespace vorrask::detail {

// Reads the items of an RPC text into a copy of *rpc and stores the copy only
// when the ten header values and the 80 coefficients were all read. The
// items are separated by any white space; keys and units are skipped by
// position, only the correction keyword is compared. Returns false (record
// untouched) when a mandatory number is missing.
// Where a parse stopped, for messages: the mandatory item (0-9 the header
// in file order, 10-89 the coefficients) and the byte offset where the
// scan stopped.
struct RpcTextFailure {
    int item = 0;
    std::size_t offset = 0;
};
bool parse_rpc_text(const char* data, std::size_t size, _rpc_2* rpc,
                    RpcTextFailure* failure = nullptr);

// How the layout writes its numbers: with the fixed decimals of
// WriteRPCParameters, or in the shortest text that reads back as the same
// double (small coefficients lose digits in fixed decimals).
enum class RpcNumbers { kFixed, kShortest };

// The file as WriteRPCParameters writes it: 100 lines, the correction
// section included. Numbers are formatted independently of the locale.
std::string format_rpc_text(const _rpc_2& rpc, RpcNumbers numbers = RpcNumbers::kFixed);

// The whole file in memory, up to kMaxRpcFileBytes: an RPC file is a few
// kilobytes, and an endless source such as a device must not take the
// host's memory. kCannotRead: it cannot be opened or read (a missing file,
// a directory, a read error).
enum class ReadOutcome { kRead, kCannotRead, kTooLarge };
ReadOutcome read_whole_file(const char* path, std::string* content);
// The same from an open stream, which is closed.
ReadOutcome read_whole_stream(std::FILE* f, std::string* content);

// Files larger than this are not RPC files (which are a few kilobytes).
constexpr std::size_t kMaxRpcFileBytes = std::size_t(16) << 20;

// The keyword that opens the optional correction section.
constexpr const char kCorrectionKeyword[] = "RFM_CORRECTION_PARAMETERS:";

}  // namespace vorrask::detail

#endif
