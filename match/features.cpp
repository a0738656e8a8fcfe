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

TileGrid::TileGrid(int w, int h, int t)
    : width(w), height(h), tile(t), columns((w + t - 1) / t), rows((h + t - 1) / t) {}

void TileGrid::rect(int k, int* x0, int* y0, int* w, int* h) const {
    *x0 = (k % columns) * tile;
    *y0 = (k / columns) * tile;
    *w = std::min(tile, width - *x0);
    *h = std::min(tile, height - *y0);
}

bool scale_to_8bit(const gdal::Window& win, double low_percent, double high_percent,
                   std::vector<std::uint8_t>* out) {
    std::vector<float> valid;
    valid.reserve(win.values.size());
    for (std::size_t k = 0; k < win.values.size(); ++k)
        if (win.valid[k]) valid.push_back(win.values[k]);
    if (valid.empty()) return false;
    auto percentile = [&](double p) {
        const std::size_t k = static_cast<std::size_t>(p / 100.0 * (valid.size() - 1) + 0.5);
        std::nth_element(valid.begin(), valid.begin() + k, valid.end());
        return static_cast<double>(valid[k]);
    };
    const double lo = percentile(low_percent), hi = percentile(high_percent);
    if (!(hi > lo)) return false;
    const double gain = 255.0 / (hi - lo);
    out->resize(win.values.size());
    for (std::size_t k = 0; k < win.values.size(); ++k) {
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
    const cv::Mat image(win.h, win.w, CV_8U, bytes.data());
    cv::Mat mask(win.h, win.w, CV_8U, const_cast<std::uint8_t*>(win.valid.data()));
    mask = mask * 255;
    cv::erode(mask, mask,
              cv::getStructuringElement(cv::MORPH_RECT,
                                        cv::Size(2 * kMaskErosion + 1, 2 * kMaskErosion + 1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    // Features only in the tile itself (the margin belongs to its neighbours).
    cv::Mat core = cv::Mat::zeros(win.h, win.w, CV_8U);
    core(cv::Rect(x0 - win.x0, y0 - win.y0, w, h)).setTo(255);
    mask &= core;
    // The cap applies to the tile: scale it to the share of the read window.
    const double share = static_cast<double>(w) * h / (static_cast<double>(win.w) * win.h);
    const int cap = std::max(1, static_cast<int>(std::lround(max_features / share)));
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(cap, 3, 0.04, 10, 1.6, CV_8U);
    std::vector<cv::KeyPoint> keys;
    cv::Mat desc;
    sift->detectAndCompute(image, mask, keys, desc);
    // Strongest first, then at most max_features.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a].response > keys[b].response; });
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

Features image_features(const std::string& path, int band, int tile, int max_features_per_tile,
                        const std::function<void()>& tile_done) {
    int width, height;
    {
        const gdal::ImageReader probe(path, band);
        width = probe.width();
        height = probe.height();
    }
    const TileGrid grid(width, height, tile);
    std::vector<Features> tiles(grid.count());
    std::string failure;
#pragma omp parallel num_threads(vorrask::thread_count())
    {
        std::unique_ptr<gdal::ImageReader> raster;
        try {
            raster = std::make_unique<gdal::ImageReader>(path, band);
        } catch (const std::exception& e) {
#pragma omp critical(vorrask_match_failure)
            failure = e.what();
        }
#pragma omp for schedule(dynamic)
        for (int k = 0; k < grid.count(); ++k) {
            if (!raster) continue;
            try {
                tiles[k] = tile_features(*raster, grid, k, max_features_per_tile);
            } catch (const std::exception& e) {
#pragma omp critical(vorrask_match_failure)
                if (failure.empty()) failure = e.what();
            }
#pragma omp critical(vorrask_match_progress)
            if (tile_done) tile_done();
        }
    }
    if (!failure.empty()) throw Error(failure);
    Features all;
    for (const Features& t : tiles) {
        all.x.insert(all.x.end(), t.x.begin(), t.x.end());
        all.y.insert(all.y.end(), t.y.begin(), t.y.end());
        all.response.insert(all.response.end(), t.response.begin(), t.response.end());
        all.descriptors.insert(all.descriptors.end(), t.descriptors.begin(), t.descriptors.end());
    }
    return all;
}

}  // namespace vorrask::match
