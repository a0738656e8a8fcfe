/*
 * Finds SIFT features tile by tile and gathers them per image, in image coordinates. The tiles of
 * the chosen images form one task list; each task reads its tile with a margin, stretches it to
 * eight bits, masks out invalid pixels and the margin, and keeps the strongest features. Tasks
 * write to fixed slots of shared arrays, which are closed up after the parallel part, so the
 * output follows tile numbers and not thread timing.
 */
#include "features.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "vorrask/rpc_model.hpp"
#include "vorrask/threads.hpp"

namespace vorrask::match {

namespace {
// Pixels read around a tile: SIFT's neighbourhood of a feature at the
// scales that matter for tie points.
constexpr int kTileMargin = 32;
// Distance from invalid pixels below which no feature is kept (pixels).
constexpr int kMaskErosion = 6;
constexpr double kLowPercent = 1.0, kHighPercent = 99.0;
}  // namespace

// Dividing after adding t - 1 rounds up, so a partial tile at the right or bottom edge still
// counts: width 1000 with tile 384 gives 1383 / 384 = 3 columns.
TileGrid::TileGrid(int w, int h, int t)
    : width(w), height(h), tile(t), columns((w + t - 1) / t), rows((h + t - 1) / t) {}

// Tiles are numbered row by row from 0, and those at the far edges are cut to the image. With
// width 1000, tile 384 and 3 columns, tile 5 starts at (768, 384) and is at most 232 wide.
void TileGrid::rect(int k, int* x0, int* y0, int* w, int* h) const {
    *x0 = (k % columns) * tile;
    *y0 = (k / columns) * tile;
    *w = std::min(tile, width - *x0);
    *h = std::min(tile, height - *y0);
}

// Stretches the values between the two percentiles over 0 to 255. Returns false, leaving *out as
// it was, when no pixel is valid or the percentiles coincide, as in a flat window.
bool scale_to_8bit(const gdal::Window& win, double low_percent, double high_percent,
                   std::vector<std::uint8_t>* out) {
    std::vector<float> valid;
    valid.reserve(win.values.size());
    for (std::size_t k = 0; k < win.values.size(); ++k)
        if (win.valid[k]) valid.push_back(win.values[k]);
    if (valid.empty()) return false;
    auto percentile = [&](double p) {
        // Adding 0.5 rounds to the nearest rank: of 201 values, the 1 percent point is index 2.
        // nth_element reorders the list, which does not disturb the next call because it selects
        // by rank again.
        const std::size_t k = static_cast<std::size_t>(p / 100.0 * (valid.size() - 1) + 0.5);
        std::nth_element(valid.begin(), valid.begin() + k, valid.end());
        return static_cast<double>(valid[k]);
    };
    const double lo = percentile(low_percent), hi = percentile(high_percent);
    if (!(hi > lo)) return false;
    const double gain = 255.0 / (hi - lo);
    out->resize(win.values.size());
    for (std::size_t k = 0; k < win.values.size(); ++k) {
        // Clamping comes before the narrowing to a byte, so values outside the percentiles
        // saturate instead of wrapping. Invalid pixels become mid-grey, 128 after rounding.
        const double v = win.valid[k] ? (win.values[k] - lo) * gain : 127.5;
        (*out)[k] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    return true;
}

Features tile_features(const gdal::ImageReader& raster, const TileGrid& grid, int k, int max_features) {
    int x0, y0, w, h;
    grid.rect(k, &x0, &y0, &w, &h);
    const gdal::Window win =
        raster.read(x0 - kTileMargin, y0 - kTileMargin, w + 2 * kTileMargin, h + 2 * kTileMargin);
    Features f;
    std::vector<std::uint8_t> bytes;
    if (!scale_to_8bit(win, kLowPercent, kHighPercent, &bytes)) return f;
    // The matrix only wraps the buffer, so bytes has to outlive every use of image.
    const cv::Mat image(win.h, win.w, CV_8U, bytes.data());
    cv::Mat mask(win.h, win.w, CV_8U, const_cast<std::uint8_t*>(win.valid.data()));
    mask = mask * 255;
    // A pixel survives only if the whole 13 x 13 square around it is valid. The constant border of
    // 255 keeps the window's own edge from counting as invalid.
    cv::erode(mask, mask,
              cv::getStructuringElement(cv::MORPH_RECT,
                                        cv::Size(2 * kMaskErosion + 1, 2 * kMaskErosion + 1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    // Features only in the tile itself (the margin belongs to its neighbours).
    cv::Mat core = cv::Mat::zeros(win.h, win.w, CV_8U);
    core(cv::Rect(x0 - win.x0, y0 - win.y0, w, h)).setTo(255);
    mask &= core;
    // SIFT keeps the strongest max_features of those the mask lets through.
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(max_features, 3, 0.04, 10, 1.6, CV_8U);
    std::vector<cv::KeyPoint> keys;
    cv::Mat desc;
    sift->detectAndCompute(image, mask, keys, desc);
    // Strongest first, then at most max_features.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted rather than keys, because row i of desc belongs to keys[i]. The stable
    // sort leaves equal responses in detection order, which keeps the choice at the cut
    // repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a].response > keys[b].response; });
    // SIFT can return more than it was asked for, for instance on tied responses. image_features
    // relies on this cut: a longer list would run into the next tile's slot.
    if (order.size() > static_cast<std::size_t>(max_features)) order.resize(max_features);
    f.descriptors.resize(order.size() * kDescriptorSize);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const cv::KeyPoint& kp = keys[order[i]];
        f.x.push_back(kp.pt.x + win.x0);
        f.y.push_back(kp.pt.y + win.y0);
        f.response.push_back(kp.response);
        std::copy_n(desc.ptr<std::uint8_t>(static_cast<int>(order[i])), kDescriptorSize,
                    f.descriptors.data() + i * kDescriptorSize);
    }
    return f;
}

double sift_bytes(int tile) {
    // Measured: about 60 MB of peak memory per thread at 384 pixels; the
    // pyramids grow with the window's area.
    const double side = tile + 2.0 * kTileMargin;
    // 448 is the 384 pixel tile plus both margins. A tile of 832 has a side of 896, twice that,
    // and so counts four times the memory, 240 MB.
    return 60e6 * (side * side) / (448.0 * 448.0);
}

// The worst case, with every tile filling its slot, as image_features allocates before closing up.
double FeatureJob::room_bytes() const {
    return kBytesPerFeature * max_per_tile * static_cast<double>(tiles());
}

// Capacity rather than size, since that is what the vectors occupy.
double held_bytes(const Features& f) {
    return static_cast<double>(f.x.capacity() + f.y.capacity() + f.response.capacity()) * sizeof(float) +
           static_cast<double>(f.descriptors.capacity());
}

// Element i of the result belongs to images[which[i]]. tile_done runs on the worker threads, one
// call at a time.
std::vector<Features> image_features(const std::vector<FeatureJob>& images, const std::vector<int>& which,
                                     int threads, const std::function<void()>& tile_done) {
    // Every tile of every image is one task, so that small images keep the
    // threads busy too; each thread opens its own reader of each file, and
    // closes them when the images are done.
    std::vector<TileGrid> grids;
    std::vector<std::pair<int, int>> tasks;  // position in which, tile
    for (std::size_t i = 0; i < which.size(); ++i) {
        const FeatureJob& job = images[which[i]];
        grids.emplace_back(job.width, job.height, job.tile);
        for (int k = 0; k < grids[i].count(); ++k) tasks.push_back({static_cast<int>(i), k});
    }
    // Each tile's features go straight into its slot of the image's arrays
    // (max_per_tile each), which are closed up at the end: no second copy.
    std::vector<Features> all(which.size());
    std::vector<std::vector<std::size_t>> counts(which.size());
    for (std::size_t i = 0; i < which.size(); ++i) {
        const std::size_t room = static_cast<std::size_t>(grids[i].count()) * images[which[i]].max_per_tile;
        all[i].x.resize(room), all[i].y.resize(room), all[i].response.resize(room);
        all[i].descriptors.resize(room * kDescriptorSize);
        counts[i].resize(grids[i].count(), 0);
    }
    std::string failure;
#pragma omp parallel num_threads(threads)
    {
        std::vector<std::unique_ptr<gdal::ImageReader>> readers(which.size());
#pragma omp for schedule(dynamic)
        for (long t = 0; t < static_cast<long>(tasks.size()); ++t) {
            const auto [i, k] = tasks[t];
            const FeatureJob& job = images[which[i]];
            try {
                if (!readers[i]) readers[i] = std::make_unique<gdal::ImageReader>(job.path, job.band);
                const Features f = tile_features(*readers[i], grids[i], k, job.max_per_tile);
                Features& a = all[i];
                // Slots do not overlap, so the copies need no lock: with 500 per tile, tile 3 owns
                // entries 1500 to 1999.
                const std::size_t at = static_cast<std::size_t>(k) * job.max_per_tile;
                std::copy(f.x.begin(), f.x.end(), a.x.begin() + at);
                std::copy(f.y.begin(), f.y.end(), a.y.begin() + at);
                std::copy(f.response.begin(), f.response.end(), a.response.begin() + at);
                std::copy(f.descriptors.begin(), f.descriptors.end(),
                          a.descriptors.begin() + at * kDescriptorSize);
                counts[i][k] = f.size();
            } catch (const std::exception& e) {
#pragma omp critical(vorrask_match_failure)
                // An exception may not leave an OpenMP region, so the first message is kept and
                // thrown after it. The remaining tiles still run.
                if (failure.empty()) failure = e.what();
            }
#pragma omp critical(vorrask_match_progress)
            if (tile_done) tile_done();
        }
    }
    if (!failure.empty()) throw Error(failure);
    for (std::size_t i = 0; i < which.size(); ++i) {
        Features& a = all[i];
        const std::size_t per_tile = images[which[i]].max_per_tile;
        std::size_t n = 0;
        for (std::size_t k = 0; k < counts[i].size(); ++k) {
            const std::size_t from = k * per_tile, c = counts[i][k];
            // The write position n never passes from, so moving forwards overwrites nothing still
            // to be read. With 500 per tile and counts 200, 500 and 100, the later tiles move from
            // 500 to 200 and from 1000 to 700, and n ends at 800.
            std::copy_n(a.x.begin() + from, c, a.x.begin() + n);
            std::copy_n(a.y.begin() + from, c, a.y.begin() + n);
            std::copy_n(a.response.begin() + from, c, a.response.begin() + n);
            std::copy_n(a.descriptors.begin() + from * kDescriptorSize, c * kDescriptorSize,
                        a.descriptors.begin() + n * kDescriptorSize);
            n += c;
        }
        // Closed up to what was found: the room is given back.
        a.x.resize(n), a.y.resize(n), a.response.resize(n), a.descriptors.resize(n * kDescriptorSize);
        a.x.shrink_to_fit(), a.y.shrink_to_fit(), a.response.shrink_to_fit(), a.descriptors.shrink_to_fit();
    }
    return all;
}

}  // namespace vorrask::match
