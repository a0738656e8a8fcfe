// Tie points from images: the matching component (library VorraskMatch,
// CMake target Vorrask::Match), built where OpenCV and the GDAL component
// are. Images are rasters GDAL reads, each with its RPC model; the result is
// a set of multi-view tie points ready for a block adjustment.
//
// The steps
//   - Pairs: each image's footprint on the ground (its outline located at
//     the ends of the RPC's height range, or on a DEM) decides which images
//     overlap; only those pairs are matched.
//   - Features: SIFT keypoints and descriptors (OpenCV) computed tile by
//     tile over windows read through GDAL, so that memory follows the tile
//     size, not the image size. Each tile is scaled to 8 bits between its
//     own percentiles (16-bit imagery), pixels GDAL's mask marks invalid
//     (nodata) carry no feature.
//   - Guided matching: a feature's partner is searched only near the image
//     of its ray in the other image, between the height range's ends (or the
//     DEM's height there +- a margin) widened by the RPCs' possible bias;
//     the nearest descriptor must pass the ratio test against the second,
//     and the pair's rays must intersect (library's forward intersection)
//     with residuals close to the pair's common offset.
//   - Tracks: pair matches joined into multi-view points (union-find);
//     a track holding two different positions in one image loses that
//     image's measurements; at most max_points_per_cell tracks per cell of
//     their reference image (the first image they are seen in).
//   - Sub-pixel: every measurement is refined against the track's reference
//     view by least-squares matching (affine patch, linear radiometry,
//     bilinear resampling), which gives its precision.
//
// Pixels: Vorrask's convention (0-based, integer at pixel centres), the
// convention of the RPC models; ground in degrees and metres (WGS84).
// Threads: OpenMP, vorrask::thread_count_now() (vorrask/threads.hpp), the
// result the same for any count; OpenCV's
// own threads are off while match_images runs (cv::setNumThreads(1), then
// restored). Memory: about 60 MB per thread for SIFT, 140 bytes per
// feature of the images whose pairs are not all matched yet and 12 bytes
// per feature of the others, 8 bytes per pair match, GDAL's block cache
// (raster_cache_mb), and the points; the threads that run SIFT at once are
// limited to stay within memory_mb.
// Blocks: any number of images. Features are computed a batch of images at
// a time, in an order that keeps overlapping images close (Cuthill-McKee
// on the overlap graph), and each pair is matched as soon as both its
// images have features, so the descriptors held follow the overlaps, not
// the number of images (where all images overlap each other, all are held).
#ifndef VORRASK_MATCH_HPP
#define VORRASK_MATCH_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "block.hpp"
#include "rpc_model.hpp"
#include "terrain.hpp"

#if defined(_WIN32)
#  if defined(VORRASK_MATCH_BUILDING)
#    define VORRASK_MATCH_API __declspec(dllexport)
#  else
#    define VORRASK_MATCH_API __declspec(dllimport)
#  endif
#else
#  define VORRASK_MATCH_API __attribute__((visibility("default")))
#endif

namespace vorrask {

// One image: the raster GDAL reads and its RPC model (correction included).
struct MatchImage {
    std::string path;
    _rpc_2 rpc{};
};

// Where the matching is: for a progress display. Features and Pairs
// interleave (a batch of images' tiles, then the pairs they complete);
// Refinement comes after both.
struct MatchProgress {
    enum Stage { Features, Pairs, Refinement } stage;
    std::size_t done, total;  // tiles, pairs, tracks
};

struct MatchOptions {
    // Heights for the footprints and the search (not owned); null: the
    // RPCs' height range HEIGHT_OFF +- HEIGHT_SCALE.
    const Dem* dem = nullptr;
    double dem_margin_m = 30;   // +- around the DEM's height along the search
    int band = 1;               // raster band matched
    // Pixels of a feature tile: SIFT's working memory per thread follows it
    // (about 60 MB at 384, 100 MB at 512).
    int tile_size = 384;
    // The strongest features kept per tile, and per image: a large image's
    // tiles share the image's budget (about 140 bytes a feature).
    int max_features_per_tile = 2500;
    long long max_features_per_image = 1000000;
    double ratio = 0.8;         // nearest / second-nearest descriptor distance
    double search_margin_px = 40;  // across the ray's image: the RPCs' relative bias
    // Largest distance (pixels) of a pair's intersection residual from the
    // pair's median residual.
    double max_residual_px = 2.0;
    int lsm_half_window = 7;    // least-squares patch of (2 n + 1)^2 pixels
    double min_correlation = 0.7;  // of a refined patch with the reference
    int cell_size = 128;        // pixels of the cells that cap the tie points
    int max_points_per_cell = 200;
    // GDAL's block cache is lowered to this (MiB) for the run, and left
    // lower after it (see vorrask::gdal::limit_block_cache); 0 leaves it.
    int raster_cache_mb = 64;
    // Memory the feature stage aims to stay within (MiB): fewer threads run
    // SIFT at once where the features of large images and the cache leave
    // less room (never fewer than one).
    int memory_mb = 900;
    // Called from one thread at a time; may be empty.
    std::function<void(const MatchProgress&)> progress;
};

struct MatchMeasurement {
    int image;              // index into the images given
    double sample, line;    // pixels
    // Standard deviation of the position from the least-squares matching
    // (pixels, both axes' mean), 0 for the track's reference view, which
    // defines the point; a weight for the adjustment.
    double sigma_px;
    double correlation;     // of the refined patch with the reference (1 for it)
};

struct MatchPoint {
    double lon, lat, h;  // intersection of the refined rays
    std::vector<MatchMeasurement> views;  // by image index, one per image
};

struct MatchPair {
    int first, second;       // image indices, first < second
    std::size_t candidates;  // ratio-test survivors
    std::size_t matches;     // after the intersection check
};

struct MatchResult {
    std::vector<MatchPoint> points;
    std::vector<std::size_t> features;  // per image
    std::vector<MatchPair> pairs;       // the overlapping pairs, all matched
};

// Throws vorrask::Error naming the file: a raster GDAL cannot open, a band
// it lacks, an unreadable window, an image too small to match (fewer than
// 32 pixels a side), an image without features, no overlapping pair.
VORRASK_MATCH_API MatchResult match_images(const std::vector<MatchImage>& images,
                                           const MatchOptions& options = {});

// The pairs (i < j, in increasing order) of the images whose footprints
// overlap: the pairs match_images matches (options: dem and band). Throws
// vorrask::Error naming the file as match_images does for a raster GDAL
// cannot open, a band it lacks or an image too small to match.
VORRASK_MATCH_API std::vector<std::pair<int, int>> overlapping_images(const std::vector<MatchImage>& images,
                                                                      const MatchOptions& options = {});

// The points as a block (vorrask/block.hpp) for write_block and adjust:
// images[j] naming files[j], one tie point per point (id M0000001, ...,
// its intersection as start coordinates, no sigmas) with its measurements
// in the order of its views. The block holds 24 bytes a measurement beside
// its points.
VORRASK_MATCH_API Block match_block(const MatchResult& result,
                                    const std::vector<std::string>& files);

// Least-squares matching (match/lsm.cpp): refines the position in `target`
// of the point at (sample, line) of `reference`, from the start (*target_sample,
// *target_line) and the local affine map a[4] = d(target)/d(reference) as
// (dsample/dsample, dsample/dline, dline/dsample, dline/dline). The
// reference point is taken as given (sub-pixel: its patch is resampled).
// Returns false (the start kept) where the patch leaves an image, meets
// invalid pixels, lacks texture or does not converge.
struct LsmResult {
    double sample, line, sigma_px, correlation;
};
VORRASK_MATCH_API bool refine_match(const std::string& reference, double sample, double line,
                                    const std::string& target, double target_sample,
                                    double target_line, const double a[4], LsmResult* result,
                                    int band = 1, int half_window = 7);

}  // namespace vorrask

#endif
