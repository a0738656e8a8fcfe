// The point ids of a block file and their numbers: open-addressing tables
// over the ids' hashes, so that hundreds of thousands of ids cost a few
// arrays rather than a node each. The ids are spread over parts by their
// hash, so that the point rows' ids are entered on threads (a part each),
// and lookups from several threads at once only read.
#ifndef VORRASK_BLOCK_POINT_IDS_H
#define VORRASK_BLOCK_POINT_IDS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorrask::detail {

class PointIds {
public:
    PointIds();

    // Enters ids[i] as number i (the table must be empty; the ids' text
    // must outlive it). Returns the first position whose id an earlier one
    // has, that one's position in *earlier; ids.size() where all differ
    // (then every id is entered).
    std::size_t add_distinct(const std::vector<std::string_view>& ids, std::size_t* earlier);
    // Adds id with the next number unless it is there; returns its number.
    std::int32_t add(std::string_view id);
    // The number of id, or -1 where it was not entered.
    std::int32_t find(std::string_view id) const;

    std::size_t size() const { return ids_.size(); }
    std::string_view id(std::int32_t n) const { return ids_[static_cast<std::size_t>(n)]; }

private:
    struct Slot {
        std::int32_t number = -1;  // -1: empty
        std::uint32_t tag = 0;     // bits of the id's hash, to pass over others quickly
    };
    struct Part {
        std::vector<Slot> slots;
        std::size_t used = 0;
    };
    // The slot of part that holds id, or the empty one where it would go.
    std::size_t slot_of(const Part& part, std::string_view id, std::size_t hash) const;
    // Enters number n (its id's hash given) into its part, growing it.
    void enter(std::int32_t n, std::size_t hash, std::size_t slot);

    std::vector<Part> parts_;
    std::vector<std::string_view> ids_;
};

}  // namespace vorrask::detail

#endif
