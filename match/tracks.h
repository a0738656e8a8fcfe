// Tie points from pair matches: the matches of all pairs joined into
// tracks (union-find over the features they link), a track that holds two
// different positions in one image losing that image, and at most a given
// number of tracks per cell of the reference image, so that richly
// textured areas do not outweigh the rest of the block.
#ifndef VORRASK_MATCH_TRACKS_H
#define VORRASK_MATCH_TRACKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "features.h"
#include "guided_match.h"

namespace vorrask::match {

struct TrackView {
    int image;
    std::size_t feature;
};
// Views in increasing image order, one per image.
using Track = std::vector<TrackView>;

// A match kept for the tracks: the feature indices in the pair's first and
// second image (8 bytes, where a pair's match is 40).
struct FeatureLink {
    std::uint32_t a, b;
};

struct PairMatches {
    int first, second;
    const std::vector<FeatureLink>* matches;
};

// Positions of one image closer than this (pixels) are one feature found
// twice (SIFT gives a keypoint per dominant orientation).
constexpr double kSamePositionPx = 1.5;

// Throws vorrask::Error where the features of all images together exceed
// what four-byte indices number.
std::vector<Track> build_tracks(const std::vector<Features>& features,
                                const std::vector<PairMatches>& pairs);

// Keeps at most max_per_cell tracks in each cell_size cell of each track's
// reference image (its first view): those seen in more images first, then
// those of the stronger reference feature.
std::vector<Track> cap_tracks(std::vector<Track> tracks, const std::vector<Features>& features,
                              int cell_size, int max_per_cell);

}  // namespace vorrask::match

#endif
