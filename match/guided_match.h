// Matching one pair of images, guided by their RPC models: the partner of a
// feature of the first image is searched only near the image, in the
// second, of the feature's ray between the ends of its height range,
// widened by the RPCs' relative bias. The nearest descriptor there must pass
// the ratio test against the second nearest, no other feature may claim
// the same partner with a closer descriptor, and the pair's rays must
// intersect with residuals close to the pair's common offset (the relative
// bias of the two RPCs).
#ifndef VORRASK_MATCH_GUIDED_MATCH_H
#define VORRASK_MATCH_GUIDED_MATCH_H

#include <cstddef>
#include <vector>

#include "features.h"
#include "vorrask.h"
#include "vorrask/match.hpp"

namespace vorrask::match {

struct PairMatch {
    std::size_t a, b;   // feature indices in the first and the second image
    double lon, lat, h; // the rays' intersection (h at the search's middle where rays are parallel)
};

struct PairView {
    const _rpc_2* rpc;
    const Features* features;
    int width, height;
};

struct PairOutcome {
    std::vector<PairMatch> matches;
    std::size_t candidates = 0;  // before the intersection check
};

// Squared Euclidean distance of two descriptors.
int descriptor_distance2(const std::uint8_t* p, const std::uint8_t* q);

PairOutcome match_pair(const PairView& first, const PairView& second, const MatchOptions& options);

}  // namespace vorrask::match

#endif
