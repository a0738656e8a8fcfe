// Tie points from images: the matching component on arrays. The work runs
// without the GIL.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bindings.h"
#include "vorrask/match.hpp"

namespace vorrask_py {

namespace {

// The options Python may set, by their C++ names.
void set_option(vorrask::MatchOptions& o, const std::string& key, const py::handle& v) {
    // The cast throws when the Python value does not convert, so a wrong type stops the call
    // before any matching starts.
    auto integer = [&](int* field) { *field = v.cast<int>(); };
    auto real = [&](double* field) { *field = v.cast<double>(); };
    if (key == "band") return integer(&o.band);
    if (key == "tile_size") return integer(&o.tile_size);
    if (key == "max_features_per_tile") return integer(&o.max_features_per_tile);
    if (key == "lsm_half_window") return integer(&o.lsm_half_window);
    if (key == "cell_size") return integer(&o.cell_size);
    if (key == "max_points_per_cell") return integer(&o.max_points_per_cell);
    if (key == "raster_cache_mb") return integer(&o.raster_cache_mb);
    if (key == "memory_mb") return integer(&o.memory_mb);
    // This field is a long long, so it cannot go through the int helper above.
    if (key == "max_features_per_image") {
        o.max_features_per_image = v.cast<long long>();
        return;
    }
    if (key == "ratio") return real(&o.ratio);
    if (key == "search_margin_px") return real(&o.search_margin_px);
    if (key == "max_residual_px") return real(&o.max_residual_px);
    if (key == "min_correlation") return real(&o.min_correlation);
    if (key == "dem_margin_m") return real(&o.dem_margin_m);
    // A misspelt key raises TypeError, as an unknown keyword argument would in Python, rather than
    // leaving a default silently in force.
    throw py::type_error("match: unknown option " + key);
}

// The matched points' measurements as (points, images) arrays, NaN where
// not measured.
void dense_measurements(const vorrask::MatchResult& r, py::ssize_t m, py::dict& d) {
    const py::ssize_t n = static_cast<py::ssize_t>(r.points.size());
    Doubles sample({n, m}), line({n, m}), sigma({n, m}), corr({n, m});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every cell starts as NaN, since the loop below writes only the cells of images that see the
    // point.
    for (Doubles* a : {&sample, &line, &sigma, &corr}) std::fill_n(a->mutable_data(), n * m, nan);
    for (py::ssize_t k = 0; k < n; ++k)
        for (const vorrask::MatchMeasurement& v : r.points[static_cast<std::size_t>(k)].views) {
            // Row-major position of (point, image): with m = 3, point 2 in image 1 is at 2 * 3 + 1
            // = 7. This relies on v.image being below m.
            const py::ssize_t at = k * m + v.image;
            sample.mutable_data()[at] = v.sample, line.mutable_data()[at] = v.line;
            sigma.mutable_data()[at] = v.sigma_px, corr.mutable_data()[at] = v.correlation;
        }
    d["sample"] = sample, d["line"] = line, d["sigma_px"] = sigma, d["correlation"] = corr;
}

// The same as one entry per measurement, point-major in the order of each
// point's views: the list form adjust() and intersect() take.
void measurement_lists(const vorrask::MatchResult& r, py::dict& d) {
    // The numpy arrays are allocated at their final size, so a first pass counts the views and a
    // second one fills the arrays.
    py::ssize_t total = 0;
    for (const vorrask::MatchPoint& p : r.points) total += static_cast<py::ssize_t>(p.views.size());
    py::array_t<std::int64_t> point(total);
    py::array_t<std::int32_t> image(total);
    Doubles sample(total), line(total), sigma(total), corr(total);
    py::ssize_t at = 0;
    for (std::size_t k = 0; k < r.points.size(); ++k)
        for (const vorrask::MatchMeasurement& v : r.points[k].views) {
            // The point index is repeated for each of its views, so points with 2 and 3 views give
            // 0, 0, 1, 1, 1. It never decreases, which lets measurements_from_lists skip its
            // reordering.
            point.mutable_data()[at] = static_cast<std::int64_t>(k);
            image.mutable_data()[at] = static_cast<std::int32_t>(v.image);
            sample.mutable_data()[at] = v.sample, line.mutable_data()[at] = v.line;
            sigma.mutable_data()[at] = v.sigma_px, corr.mutable_data()[at] = v.correlation;
            ++at;
        }
    d["point"] = point, d["image"] = image, d["sample"] = sample, d["line"] = line;
    d["sigma_px"] = sigma, d["correlation"] = corr;
}

// The images with their models, and the options, as the library takes
// them; `what` names the call in errors.
std::vector<vorrask::MatchImage> match_inputs(const char* what, const std::vector<std::string>& paths,
                                              const std::vector<Model>& models, const Dem* dem,
                                              const py::dict& options, vorrask::MatchOptions& o) {
    // Path j belongs to model j, so unequal lengths are refused before the loop indexes both.
    if (paths.size() != models.size())
        throw py::value_error(std::string(what) + ": " + std::to_string(paths.size()) + " images but " +
                              std::to_string(models.size()) + " models");
    for (const auto& [key, value] : options) set_option(o, key.cast<std::string>(), value);
    // The options take only a raw pointer, so the caller's Dem has to outlive every use of o. With
    // no Dem the field keeps its default.
    if (dem) o.dem = dem->p.get();
    std::vector<vorrask::MatchImage> images;
    for (std::size_t j = 0; j < paths.size(); ++j) images.push_back({paths[j], models[j].rpc()});
    return images;
}

// Converts the Python inputs, matches without the GIL, then builds the result dict. The per-point
// and per-image arrays are the same in both forms; `lists` only chooses how the measurements are
// laid out.
py::dict match_images(const std::vector<std::string>& paths, const std::vector<Model>& models,
                      const Dem* dem, const py::dict& options, bool lists) {
    vorrask::MatchOptions o;
    const std::vector<vorrask::MatchImage> images = match_inputs("match", paths, models, dem, options, o);
    vorrask::MatchResult r;
    {
        // The scope ends right after the match, because creating the numpy arrays and the dict
        // below needs the GIL again. The inputs were converted to C++ objects beforehand for the
        // same reason.
        py::gil_scoped_release unlocked;
        r = vorrask::match_images(images, o);
    }
    const py::ssize_t n = static_cast<py::ssize_t>(r.points.size());
    const py::ssize_t m = static_cast<py::ssize_t>(paths.size());
    Doubles lon(n), lat(n), h(n);
    for (py::ssize_t k = 0; k < n; ++k) {
        const vorrask::MatchPoint& p = r.points[static_cast<std::size_t>(k)];
        lon.mutable_data()[k] = p.lon, lat.mutable_data()[k] = p.lat, h.mutable_data()[k] = p.h;
    }
    // One row per image pair: first image, second image, candidates, matches.
    py::array_t<long long> features(m), pairs({static_cast<py::ssize_t>(r.pairs.size()), py::ssize_t{4}});
    // Expects r.features to hold an entry for each input image, in input order.
    for (py::ssize_t j = 0; j < m; ++j) features.mutable_data()[j] = static_cast<long long>(r.features[j]);
    for (std::size_t k = 0; k < r.pairs.size(); ++k) {
        // Rows are four wide, so pair 2 starts at element 8.
        long long* row = pairs.mutable_data() + 4 * k;
        row[0] = r.pairs[k].first, row[1] = r.pairs[k].second;
        row[2] = static_cast<long long>(r.pairs[k].candidates);
        row[3] = static_cast<long long>(r.pairs[k].matches);
    }
    py::dict d;
    d["lon"] = lon, d["lat"] = lat, d["h"] = h, d["features"] = features, d["pairs"] = pairs;
    // Both forms use the keys sample, line, sigma_px and correlation; the list form adds point and
    // image, which the dense form expresses through array position.
    if (lists)
        measurement_lists(r, d);
    else
        dense_measurements(r, m, d);
    return d;
}

// Takes the same inputs and options as match_images and checks them the same way, but returns only
// index pairs into `paths`.
std::vector<std::pair<int, int>> overlapping_images(const std::vector<std::string>& paths,
                                                    const std::vector<Model>& models, const Dem* dem,
                                                    const py::dict& options) {
    vorrask::MatchOptions o;
    const std::vector<vorrask::MatchImage> images =
        match_inputs("overlapping_pairs", paths, models, dem, options, o);
    // Stays released until the function returns. The result is a plain C++ vector, which pybind11
    // turns into a Python list after the GIL is back.
    py::gil_scoped_release unlocked;
    return vorrask::overlapping_images(images, o);
}

}  // namespace

// None is accepted for dem and arrives as a null pointer, which match_inputs tests for. `options`
// has no default here, so callers pass a dict even when it is empty.
void bind_match(py::module_& mod) {
    mod.def("match_images", &match_images, py::arg("paths"), py::arg("models"),
            py::arg("dem").none(true), py::arg("options"), py::arg("lists") = false,
            "Tie points of the images (see vorrask.match).");
    mod.def("overlapping_images", &overlapping_images, py::arg("paths"), py::arg("models"),
            py::arg("dem").none(true), py::arg("options"),
            "The pairs of images whose footprints overlap (see vorrask.overlapping_pairs).");
}

}  // namespace vorrask_py
