/*
 * Turns pairwise feature matches into tracks and then thins them. build_tracks numbers the
 * features of all images in one sequence, joins the two ends of every match in a UnionFind, sorts
 * the linked features by root and cuts that sequence into at most one track per root; one_position
 * settles several features of one image. cap_tracks takes such tracks, best first, and counts them
 * per cell of their first view's image. Both need the same features vector, as a TrackView holds
 * indices into it.
 */
#include "tracks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "vorrask/error.hpp"

namespace vorrask::match {

namespace {

struct UnionFind {
    std::vector<std::uint32_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) {
        for (std::size_t k = 0; k < n; ++k) parent[k] = static_cast<std::uint32_t>(k);
    }
    // Path halving: each step hangs k under its grandparent and moves there, so later lookups are
    // shorter. The walk ends at a root, which is its own parent.
    std::uint32_t find(std::uint32_t k) {
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        return k;
    }
    void join(std::uint32_t a, std::uint32_t b) {
        a = find(a), b = find(b);
        // The smaller root wins, so a parent's number is at most its child's and no cycle can
        // form. After join(7, 3) and join(7, 5), find(7) is 3 and 5 hangs under 3.
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// The features of one image in a track: one position found twice (SIFT
// gives a keypoint per dominant orientation), kept as its strongest
// feature, or a contradiction (false), which drops the image from the track.
bool one_position(const Features& f, const TrackView* views, std::size_t count, TrackView* one) {
    std::size_t strongest = 0;
    for (std::size_t k = 1; k < count; ++k) {
        // Distances run from the first view, so two accepted features may lie up to twice the
        // limit apart.
        if (std::hypot(f.x[views[k].feature] - f.x[views[0].feature],
                       f.y[views[k].feature] - f.y[views[0].feature]) > kSamePositionPx)
            return false;
        if (f.response[views[k].feature] > f.response[views[strongest].feature]) strongest = k;
    }
    *one = views[strongest];
    return true;
}

}  // namespace

std::vector<Track> build_tracks(const std::vector<Features>& features,
                                const std::vector<PairMatches>& pairs) {
    // One union-find element per feature of every image (four bytes each).
    std::vector<std::size_t> offset(features.size() + 1, 0);
    for (std::size_t j = 0; j < features.size(); ++j) offset[j + 1] = offset[j] + features[j].size();
    if (offset.back() >= UINT32_MAX)
        throw Error("matching: " + std::to_string(offset.back()) +
                    " features in all images together, more than the tracks number (2^32 - 1)");
    UnionFind uf(offset.back());
    std::vector<std::uint32_t> linked;  // features some match touches
    for (const PairMatches& p : pairs)
        for (const FeatureLink& m : *p.matches) {
            const auto a = static_cast<std::uint32_t>(offset[p.first] + m.a);
            const auto b = static_cast<std::uint32_t>(offset[p.second] + m.b);
            uf.join(a, b);
            linked.push_back(a);
            linked.push_back(b);
        }
    // A feature matched in several pairs was pushed once per match; left in, it would appear as
    // several views.
    std::sort(linked.begin(), linked.end());
    linked.erase(std::unique(linked.begin(), linked.end()), linked.end());
    // Features by track (root), in image and feature order within each.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_root;
    by_root.reserve(linked.size());
    for (const std::uint32_t id : linked) by_root.push_back({uf.find(id), id});
    decltype(linked)().swap(linked);  // given back, not only emptied
    // Sorting by root, then id, puts the views of one image side by side, which the grouping below
    // relies on.
    std::sort(by_root.begin(), by_root.end());
    // upper_bound steps over images without features: with offsets 0, 3, 3, 5, id 3 gives index 3,
    // less 1 is image 2, feature 0.
    auto view_of = [&](std::uint32_t id) {
        const int image = static_cast<int>(std::upper_bound(offset.begin(), offset.end(), id) -
                                           offset.begin()) - 1;
        return TrackView{image, id - offset[image]};
    };
    std::vector<Track> tracks;
    std::vector<TrackView> views;
    for (std::size_t r = 0; r < by_root.size();) {
        std::size_t end = r;
        views.clear();
        while (end < by_root.size() && by_root[end].first == by_root[r].first)
            views.push_back(view_of(by_root[end++].second));
        r = end;
        Track t;
        for (std::size_t i = 0; i < views.size();) {
            std::size_t e = i;
            while (e < views.size() && views[e].image == views[i].image) ++e;
            TrackView one;
            if (one_position(features[views[i].image], views.data() + i, e - i, &one)) t.push_back(one);
            i = e;
        }
        if (t.size() >= 2) tracks.push_back(std::move(t));
    }
    return tracks;
}

std::vector<Track> cap_tracks(std::vector<Track> tracks, const std::vector<Features>& features,
                              int cell_size, int max_per_cell) {
    auto response = [&](const Track& t) { return features[t[0].image].response[t[0].feature]; };
    // The order decides which tracks fill a cell; equal ones keep the order they came in.
    std::stable_sort(tracks.begin(), tracks.end(), [&](const Track& a, const Track& b) {
        if (a.size() != b.size()) return a.size() > b.size();
        return response(a) > response(b);
    });
    std::map<std::array<long, 3>, int> used;
    std::vector<Track> kept;
    for (Track& t : tracks) {
        const Features& f = features[t[0].image];
        const std::array<long, 3> cell{t[0].image,
                                       static_cast<long>(std::floor(f.x[t[0].feature] / cell_size)),
                                       static_cast<long>(std::floor(f.y[t[0].feature] / cell_size))};
        int& n = used[cell];
        if (n >= max_per_cell) continue;
        ++n;
        kept.push_back(std::move(t));
    }
    return kept;
}

}  // namespace vorrask::match
