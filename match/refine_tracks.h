// Sub-pixel refinement of tracks: each view of a track refined against the
// track's reference view (its first image, the point moved to the nearest
// pixel centre) by least-squares matching, the patch shapes from the RPCs
// at the track's height; views that do not converge or correlate poorly are
// dropped, tracks left with fewer than two views too. Each point's ground
// position is the intersection of its refined rays (or its reference ray at
// the track's height where the rays are parallel).
#ifndef VORRASK_MATCH_REFINE_TRACKS_H
#define VORRASK_MATCH_REFINE_TRACKS_H

#include <vector>

#include "features.h"
#include "tracks.h"
#include "vorrask/match.hpp"

namespace vorrask::match {

std::vector<MatchPoint> refine_tracks(const std::vector<MatchImage>& images, const std::vector<int>& width,
                                      const std::vector<int>& height, const std::vector<Features>& features,
                                      const std::vector<Track>& tracks, const MatchOptions& o);

}  // namespace vorrask::match

#endif
