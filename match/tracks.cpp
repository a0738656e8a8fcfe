#include "tracks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>

namespace vorrask::match {

namespace {

struct UnionFind {
    std::vector<std::size_t> parent;
    std::size_t add() {
        parent.push_back(parent.size());
        return parent.size() - 1;
    }
    std::size_t find(std::size_t k) {
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        return k;
    }
    void join(std::size_t a, std::size_t b) {
        a = find(a), b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

}  // namespace

std::vector<Track> build_tracks(const std::vector<Features>& features,
                                const std::vector<PairMatches>& pairs) {
    std::vector<std::size_t> offset(features.size() + 1, 0);
    for (std::size_t j = 0; j < features.size(); ++j) offset[j + 1] = offset[j] + features[j].size();
    std::unordered_map<std::size_t, std::size_t> node_of;  // global feature id -> node
    std::vector<TrackView> nodes;
    UnionFind uf;
    auto node = [&](int image, std::size_t feature) {
        const std::size_t id = offset[image] + feature;
        const auto [it, fresh] = node_of.emplace(id, nodes.size());
        if (fresh) {
            nodes.push_back({image, feature});
            uf.add();
        }
        return it->second;
    };
    for (const PairMatches& p : pairs)
        for (const PairMatch& m : *p.matches) uf.join(node(p.first, m.a), node(p.second, m.b));

    std::map<std::size_t, std::vector<TrackView>> groups;  // ordered: results do not depend on hashing
    for (std::size_t k = 0; k < nodes.size(); ++k) groups[uf.find(k)].push_back(nodes[k]);
    std::vector<Track> tracks;
    for (auto& [root, views] : groups) {
        std::sort(views.begin(), views.end(), [](const TrackView& a, const TrackView& b) {
            return a.image < b.image || (a.image == b.image && a.feature < b.feature);
        });
        Track t;
        for (std::size_t i = 0; i < views.size();) {
            std::size_t e = i;
            while (e < views.size() && views[e].image == views[i].image) ++e;
            // One image, several features: one position found twice, or a
            // contradiction that drops the image from the track.
            const Features& f = features[views[i].image];
            bool same = true;
            std::size_t strongest = i;
            for (std::size_t k = i + 1; k < e; ++k) {
                same = same && std::hypot(f.x[views[k].feature] - f.x[views[i].feature],
                                          f.y[views[k].feature] - f.y[views[i].feature]) <=
                                   kSamePositionPx;
                if (f.response[views[k].feature] > f.response[views[strongest].feature]) strongest = k;
            }
            if (same) t.push_back(views[strongest]);
            i = e;
        }
        if (t.size() >= 2) tracks.push_back(std::move(t));
    }
    return tracks;
}

std::vector<Track> cap_tracks(std::vector<Track> tracks, const std::vector<Features>& features,
                              int cell_size, int max_per_cell) {
    auto response = [&](const Track& t) { return features[t[0].image].response[t[0].feature]; };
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
