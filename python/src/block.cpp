// Block adjustment of arrays of points: the point records are built from
// the arrays, adjusted by the library, and read back into arrays.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings.h"
#include "vorrask/adjustment.hpp"
#include "vorrask/correction.hpp"
#include "vorrask/point_record.hpp"

namespace vorrask_py {

namespace {

// A singular block or overflowing weights leave infinities or NaNs in the
// solution: refused, naming the first.
void require_finite(double v, const std::string& what) {
    if (!std::isfinite(v))
        throw vorrask::Error("the adjustment has no finite solution (" + what + " is " +
                             std::to_string(v) +
                             "): the block is singular or its weights overflow");
}

py::tuple adjust(const std::vector<Model>& models, const py::array_t<std::int8_t>& kind,
                 const Doubles& lat, const Doubles& lon, const Doubles& h,
                 const Doubles& sigma_lat, const Doubles& sigma_lon, const Doubles& sigma_h,
                 const Doubles& sample, const Doubles& line, bool affine) {
    const py::ssize_t m = static_cast<py::ssize_t>(models.size());
    if (m < 1 || m > vorrask::kMaxBlockImages)
        throw py::value_error("models: expected 1 to 64 models, got " + std::to_string(m));
    const py::ssize_t n = kind.size();
    if (kind.ndim() != 1 || n < 1) throw py::value_error("kind: expected a 1-D array of points");
    for (auto* a : {&lat, &lon, &h, &sigma_lat, &sigma_lon, &sigma_h})
        require_length(*a, n, "point coordinates and sigmas");
    require_shape(sample, n, m, "sample");
    require_shape(line, n, m, "line");

    std::vector<POINT_STRUCT> points(static_cast<std::size_t>(n));
    std::vector<_rpc_2> rpcs;
    for (const Model& model : models) rpcs.push_back(model.rpc());
    for (py::ssize_t k = 0; k < n; ++k) {
        POINT_STRUCT& p = points[static_cast<std::size_t>(k)];
        p = vorrask::blank_point();
        for (py::ssize_t j = 0; j < m; ++j) {
            const double s = sample.data()[k * m + j], l = line.data()[k * m + j];
            if (std::isnan(s) || std::isnan(l)) continue;
            p.sample[j] = s, p.line[j] = l;
        }
        // Control points are held by their sigmas; tie and check points are
        // estimated and written back.
        p.kind = kind.data()[k] == vorrask::kControlPoint ? vorrask::kControlPoint
                                                          : vorrask::kTiePoint;
        p.lat = lat.data()[k], p.lon = lon.data()[k], p.h = h.data()[k];
        p.sigma_lat = sigma_lat.data()[k], p.sigma_lon = sigma_lon.data()[k];
        p.sigma_h = sigma_h.data()[k];
    }
    vorrask::AdjustOptions options;
    options.model = affine ? vorrask::CorrectionModel::Affine : vorrask::CorrectionModel::Shift;
    vorrask::AdjustOutcome outcome;
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = vorrask::adjust_block(static_cast<int>(m), rpcs.data(), static_cast<int>(n),
                                   points.data(), options, &outcome);
    }
    if (!ok) throw vorrask::Error("the block adjustment failed");
    require_finite(outcome.sigma0, "sigma0");
    using vorrask::ImageCorrection;
    for (py::ssize_t j = 0; j < m; ++j) {
        double c[ImageCorrection::kCount];
        ImageCorrection::of(rpcs[static_cast<std::size_t>(j)]).to_array(c);
        for (int k = 0; k < ImageCorrection::kCount; ++k)
            require_finite(c[k], std::string(ImageCorrection::kNames[k]) + " of image " +
                                     std::to_string(j));
    }
    for (py::ssize_t k = 0; k < n; ++k) {
        const POINT_STRUCT& p = points[static_cast<std::size_t>(k)];
        const double v[6] = {p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h};
        static const char* const kNames[6] = {"lat", "lon", "h", "sigma_lat", "sigma_lon",
                                              "sigma_h"};
        for (int i = 0; i < 6; ++i)
            require_finite(v[i], std::string(kNames[i]) + " of point " + std::to_string(k));
    }

    py::list corrected;
    for (py::ssize_t j = 0; j < m; ++j) {
        vorrask::RpcModel r = *models[static_cast<std::size_t>(j)].p;
        r.rpc = rpcs[static_cast<std::size_t>(j)];
        corrected.append(make_model(std::move(r)));
    }
    Doubles o_lat(n), o_lon(n), o_h(n), o_slat(n), o_slon(n), o_sh(n);
    py::array_t<bool> gross(n);
    for (py::ssize_t k = 0; k < n; ++k) {
        const POINT_STRUCT& p = points[static_cast<std::size_t>(k)];
        o_lat.mutable_data()[k] = p.lat, o_lon.mutable_data()[k] = p.lon;
        o_h.mutable_data()[k] = p.h;
        o_slat.mutable_data()[k] = p.sigma_lat, o_slon.mutable_data()[k] = p.sigma_lon;
        o_sh.mutable_data()[k] = p.sigma_h;
        gross.mutable_data()[k] = p.gross_error != 0;
    }
    py::dict result;
    result["lat"] = o_lat, result["lon"] = o_lon, result["h"] = o_h;
    result["sigma_lat"] = o_slat, result["sigma_lon"] = o_slon, result["sigma_h"] = o_sh;
    result["gross_error"] = gross;
    result["sigma0"] = outcome.sigma0;
    Doubles correction_sigma({m, py::ssize_t(6)});
    for (py::ssize_t j = 0; j < m; ++j)
        for (int k = 0; k < 6; ++k)
            correction_sigma.mutable_data()[j * 6 + k] =
                outcome.correction_sigma[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
    result["correction_sigma"] = correction_sigma;
    return py::make_tuple(corrected, result);
}

}  // namespace

void bind_block(py::module_& mod) {
    using vorrask::CorrectionModel;
    py::dict models;
    for (auto [name, model] : {std::pair<const char*, CorrectionModel>{"shift", CorrectionModel::Shift},
                               {"affine", CorrectionModel::Affine}})
        models[name] = py::make_tuple(model == CorrectionModel::Affine,
                                      vorrask::correction_parameters(model),
                                      vorrask::least_measurements(model));
    mod.attr("CORRECTION_MODELS") = models;  // name: (affine, parameters, least measurements)
    py::tuple keys(static_cast<std::size_t>(vorrask::ImageCorrection::kCount));
    for (int k = 0; k < vorrask::ImageCorrection::kCount; ++k)
        keys[static_cast<std::size_t>(k)] = vorrask::ImageCorrection::kNames[k];
    mod.attr("CORRECTION_KEYS") = keys;
    mod.def("adjust", &adjust, py::arg("models"), py::arg("kind"), py::arg("lat"),
            py::arg("lon"), py::arg("h"), py::arg("sigma_lat"), py::arg("sigma_lon"),
            py::arg("sigma_h"), py::arg("sample"), py::arg("line"), py::arg("affine"));
}

}  // namespace vorrask_py
