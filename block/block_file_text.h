// The block file reader on the file's whole text: the text is cut at line
// ends into pieces, the pieces are parsed on the library's threads, and
// their rows are merged in the file's order, so that the block and the
// first fault reported are the same for any thread count and piece size.
#ifndef VORRASK_BLOCK_FILE_TEXT_H
#define VORRASK_BLOCK_FILE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "vorrask/block.hpp"

namespace vorrask::detail {

// Pieces of about a megabyte: hundreds for a block of millions of
// measurements, so that threads share them evenly.
constexpr std::size_t kBlockChunkBytes = std::size_t(1) << 20;

// read_block on the text read: `read_failed` where reading it ended in a
// read error (reported after the faults of the rows read before it, as a
// reader line by line would).
Block parse_block_text(std::string_view text, const std::string& source, bool points_required,
                       bool read_failed, std::size_t chunk_bytes = kBlockChunkBytes);

}  // namespace vorrask::detail

#endif
