// The peer of `vorrask adjust` in bench/block_command.sh: Ceres 2.1's
// SPARSE_SCHUR (CHOLMOD) on the same block file and RPC files, with the
// library's rows and weights (bench/ceres_costs.h), the engine's start (the
// mean control misfit per image) and check points adjusted as tie points,
// as the block adjustment does.
//
//   block_file_ceres BLOCK RPC... [--threads N] [--ftol F] [--compare DIR]
//
// Prints the solve's seconds and iterations (reading excluded) and, with
// --compare, the largest difference between its corrections and those of
// the corrected RPC files vorrask adjust wrote into DIR, in pixels (a
// linear term taken at the image's far edge).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ceres_costs.h"
#include "vorrask/block.hpp"
#include "vorrask/rpc_model.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: block_file_ceres BLOCK RPC... [--threads N] [--ftol F] [--compare DIR]\n");
        return 2;
    }
    int threads = 8;
    double ftol = 1e-12;
    std::string compare;
    std::vector<vorrask::RpcModel> models;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "--ftol" && i + 1 < argc) ftol = std::atof(argv[++i]);
        else if (a == "--compare" && i + 1 < argc) compare = argv[++i];
        else models.push_back(vorrask::read_rpc(a));
    }
    std::ifstream in(argv[1]);
    vorrask::Block block = vorrask::read_block(in, argv[1]);
    vorrask::attach_models(block, models);
    const std::size_t images = block.images.size(), np = block.points.size();
    std::vector<vorrask::detail::ModelLanes> lanes(images);
    std::vector<_rpc_2> rpc(images);
    for (std::size_t j = 0; j < images; ++j) {
        rpc[j] = block.images[j].model.rpc;
        vorrask::detail::prepare_lanes(rpc[j], &lanes[j]);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<double> params(6 * images, 0.0), points(3 * np);
    std::vector<double> sl(images, 0.0), ss(images, 0.0);
    std::vector<int> n(images, 0);
    for (std::size_t k = 0; k < np; ++k) {
        const vorrask::BlockPoint& p = block.points[k];
        points[3 * k] = p.lat, points[3 * k + 1] = p.lon, points[3 * k + 2] = p.h;
        if (p.kind != vorrask::PointKind::Control) continue;
        for (const vorrask::BlockMeasurement& m : block.measurements_of(k)) {
            const auto mp = vorrask::detail::model_pixels_at(rpc[m.image], lanes[m.image], p.lat, p.lon, p.h);
            sl[m.image] += m.line - mp.at.line, ss[m.image] += m.sample - mp.at.samp, ++n[m.image];
        }
    }
    for (std::size_t j = 0; j < images; ++j)
        if (n[j] > 0) params[6 * j] = sl[j] / n[j], params[6 * j + 3] = ss[j] / n[j];
    ceres::Problem problem;
    auto* ordering = new ceres::ParameterBlockOrdering;
    for (std::size_t k = 0; k < np; ++k) {
        const vorrask::BlockPoint& p = block.points[k];
        if (p.kind == vorrask::PointKind::Control)
            problem.AddResidualBlock(
                new benchcosts::ControlCost(p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h), nullptr,
                &points[3 * k]);
        for (const vorrask::BlockMeasurement& m : block.measurements_of(k))
            problem.AddResidualBlock(
                new benchcosts::MeasurementCost(&rpc[m.image], &lanes[m.image], m.sample, m.line), nullptr,
                &params[6 * m.image], &points[3 * k]);
        ordering->AddElementToGroup(&points[3 * k], 0);
    }
    for (std::size_t j = 0; j < images; ++j) ordering->AddElementToGroup(&params[6 * j], 1);
    const ceres::Solver::Options options = benchcosts::schur_options(ordering, threads, ftol);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("ceres_solve_s %.3f\nceres_iterations %d\n", seconds,
                static_cast<int>(summary.iterations.size()) - 1);
    if (!compare.empty()) {
        double largest = 0;
        for (std::size_t j = 0; j < images; ++j) {
            const std::string name = std::filesystem::path(block.images[j].model.source).filename().string();
            const _rpc_2 out = vorrask::read_rpc((std::filesystem::path(compare) / name).string()).rpc;
            double v[6];
            vorrask::ImageCorrection::of(out).to_array(v);
            const double far = std::fmax(std::fabs(rpc[j].SAMP_OFF) + std::fabs(rpc[j].SAMP_SCALE),
                                         std::fabs(rpc[j].LINE_OFF) + std::fabs(rpc[j].LINE_SCALE));
            for (int i = 0; i < 6; ++i)
                largest = std::fmax(largest, std::fabs(v[i] - params[6 * j + i]) * (i % 3 == 0 ? 1.0 : far));
        }
        std::printf("max_px_diff %.3g\n", largest);
    }
    return 0;
}
