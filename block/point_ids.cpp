/*
 * Numbers point ids through hash tables that hold only numbers and tags, while ids_ holds the text
 * each number leads to. The hash picks a part, and linear probing there ends at the id's slot or
 * at the empty one where it belongs. Bulk entry sorts positions by part so that threads fill
 * separate tables. An id must be in ids_ before its number is entered, as probing and growth read
 * the text through the number.
 */
#include "block/point_ids.h"

#include <algorithm>
#include <functional>

#include "rfm/thread_share.h"

namespace vorrask::detail {

namespace {

// Parts by the hash's top bits, slots by its low bits, the tag from the
// bits between.
constexpr int kPartBits = 6;
constexpr std::size_t kParts = std::size_t(1) << kPartBits;
constexpr std::size_t kLeastSlots = 16;

std::size_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }
// Takes a 64-bit size_t for granted: bits 58 to 63 give a part from 0 to 63.
std::size_t part_of(std::size_t hash) { return hash >> (64 - kPartBits); }
// Keeps bits 24 to 55. Different ids can share a tag, so a match still needs the ids compared.
std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 24); }

// At most half the slots taken: short probe sequences.
std::size_t slots_for(std::size_t ids) {
    // Doubling from 16 keeps the count a power of two, which the probe mask needs: 9 ids ask for
    // 18 slots and get 32.
    std::size_t n = kLeastSlots;
    while (n < 2 * ids) n *= 2;
    return n;
}

}  // namespace

PointIds::PointIds() : parts_(kParts) {
    for (Part& p : parts_) p.slots.assign(kLeastSlots, Slot{});
}

std::size_t PointIds::slot_of(const Part& part, std::string_view id, std::size_t hash) const {
    const std::size_t mask = part.slots.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    // Ends because at least half the slots are empty. Nothing is ever removed, so an empty slot
    // proves the id absent.
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        const Slot& slot = part.slots[s];
        if (slot.number < 0) return s;
        if (slot.tag == tag && ids_[static_cast<std::size_t>(slot.number)] == id) return s;
    }
}

void PointIds::enter(std::int32_t n, std::size_t hash, std::size_t slot) {
    Part& part = parts_[part_of(hash)];
    if (2 * (part.used + 1) > part.slots.size()) {
        std::vector<Slot> old(slots_for(part.used + 1), Slot{});
        old.swap(part.slots);
        const std::size_t mask = part.slots.size() - 1;
        for (const Slot& s : old) {
            if (s.number < 0) continue;
            std::size_t i = hash_of(ids_[static_cast<std::size_t>(s.number)]) & mask;
            while (part.slots[i].number >= 0) i = (i + 1) & mask;
            part.slots[i] = s;
        }
        // The caller's slot belongs to the old table, so the free one is searched again in the new
        // table.
        slot = slot_of(part, ids_[static_cast<std::size_t>(n)], hash);
    }
    part.slots[slot] = {n, tag_of(hash)};
    ++part.used;
}

std::size_t PointIds::add_distinct(const std::vector<std::string_view>& ids, std::size_t* earlier) {
    ids_ = ids;
    const long n = static_cast<long>(ids.size());
    const int threads = threads_for(ids.size(), 16384);
    std::vector<std::size_t> hashes(ids.size());
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < n; ++i) hashes[static_cast<std::size_t>(i)] = hash_of(ids[static_cast<std::size_t>(i)]);
    // Each part's positions, in their order.
    std::vector<std::size_t> start(kParts + 1, 0);
    // Counted one place up, so that the running sum gives each part's first index: counts 2, 0, 3
    // become starts 0, 2, 2, 5.
    for (const std::size_t h : hashes) ++start[part_of(h) + 1];
    for (std::size_t p = 0; p < kParts; ++p) start[p + 1] += start[p];
    std::vector<std::size_t> next(start.begin(), start.end() - 1), in_part(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) in_part[next[part_of(hashes[i])]++] = i;
    // Each part takes its ids in their order: its first repeat is the
    // earliest of its ids, and the earliest over the parts the file's.
    std::vector<std::size_t> repeat(kParts, ids.size()), first(kParts, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (long p = 0; p < static_cast<long>(kParts); ++p) {
        const std::size_t part = static_cast<std::size_t>(p);
        // Sized for all of the part's ids, so that enter does not grow the table here and s stays
        // valid.
        parts_[part].slots.assign(slots_for(start[part + 1] - start[part]), Slot{});
        for (std::size_t q = start[part]; q < start[part + 1]; ++q) {
            const std::size_t i = in_part[q];
            const std::size_t s = slot_of(parts_[part], ids[i], hashes[i]);
            const Slot& slot = parts_[part].slots[s];
            if (slot.number >= 0) {
                repeat[part] = i, first[part] = static_cast<std::size_t>(slot.number);
                break;
            }
            enter(static_cast<std::int32_t>(i), hashes[i], s);
        }
    }
    // Parts without a repeat hold ids.size(). For ids A, B, A, B the result is 2, with 0 as the
    // earlier position.
    const auto at = std::min_element(repeat.begin(), repeat.end());
    *earlier = first[static_cast<std::size_t>(at - repeat.begin())];
    return *at;
}

std::int32_t PointIds::add(std::string_view id) {
    const std::size_t hash = hash_of(id);
    const std::size_t s = slot_of(parts_[part_of(hash)], id, hash);
    const Slot& slot = parts_[part_of(hash)].slots[s];
    if (slot.number >= 0) return slot.number;
    const auto n = static_cast<std::int32_t>(ids_.size());
    ids_.push_back(id);
    enter(n, hash, s);
    return n;
}

std::int32_t PointIds::find(std::string_view id) const {
    const std::size_t hash = hash_of(id);
    const Part& part = parts_[part_of(hash)];
    return part.slots[slot_of(part, id, hash)].number;
}

}  // namespace vorrask::detail
