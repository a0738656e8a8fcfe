// Synthetic images for the matching benchmark (no real imagery ships with
// the project): views of the textured terrain of the tests' fixtures,
// written as GeoTIFFs with their delivered RPCs, and the check of a block
// file's measurements against the true partners.
//
//   match_scene_images write DIR SIZE VIEWS [tiled] [fast]
//       DIR/view<k>.tif, SIZE x SIZE pixels, k < VIEWS (up to 3). tiled:
//       256 x 256 deflate tiles (BIGTIFF where needed); fast: the geometry
//       located on the terrain every 8 pixels and interpolated between
//       (for large images; the truth check then does not hold to 0.01 px).
//   match_scene_images check BLOCK SIZE VIEWS
//       rms and largest distance (pixels) of every measurement from the true
//       partner of its point's first measurement, and points by views.
//   match_scene_images grid DIR COLUMNS ROWS SIZE STEP
//       DIR/g<k>.tif, k < COLUMNS x ROWS, row by row: SIZE x SIZE crops of
//       view 2 every STEP pixels across and down one strip image (a block
//       of many images, each overlapping its neighbours), each delivered
//       off its truth by a shift of its own (whole and sub-pixel parts);
//       rendered with the geometry interpolated as by `fast`.
//   match_scene_images check-grid BLOCK COLUMNS ROWS SIZE STEP
//       the check above on a grid's block.
//   match_scene_images control BLOCK OUT SIZE VIEWS EVERY
//       the block with every EVERY-th point made a control point at its
//       true ground position (from its first measurement), written to OUT;
//       prints the injected shifts of the views.
#include <gdal.h>
#include <cpl_string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/gdal_image.h"
#include "fixtures/textured_scene.h"

namespace {

const double kShift[3][2] = {{3.2, -1.7}, {-2.1, 4.4}, {0.6, 2.9}};

fixtures::SceneImage view(int k, int size) {
    return fixtures::scene_view(k, size, size, kShift[k][0], kShift[k][1]);
}

// Rows y0.. of the image, the ground point of every 8th pixel located
// exactly and the others interpolated bilinearly.
std::vector<float> render_fast(const fixtures::SceneImage& im, int y0, int rows) {
    constexpr int kStep = 8;
    const int gx = im.width / kStep + 2, gy = rows / kStep + 2;
    std::vector<double> lon(static_cast<std::size_t>(gx) * gy), lat(lon.size());
#pragma omp parallel for schedule(dynamic)
    for (int j = 0; j < gy; ++j)
        for (int i = 0; i < gx; ++i) {
            double h;
            fixtures::on_terrain(im.truth, i * kStep, y0 + j * kStep, &lon[j * gx + i], &lat[j * gx + i], &h);
        }
    std::vector<float> out(static_cast<std::size_t>(im.width) * rows);
#pragma omp parallel for schedule(dynamic)
    for (int j = 0; j < rows; ++j) {
        const int cj = j / kStep;
        const double v = static_cast<double>(j - cj * kStep) / kStep;
        for (int i = 0; i < im.width; ++i) {
            const int ci = i / kStep;
            const double u = static_cast<double>(i - ci * kStep) / kStep;
            auto at = [&](const std::vector<double>& g) {
                const std::size_t a = static_cast<std::size_t>(cj) * gx + ci;
                return (1 - v) * ((1 - u) * g[a] + u * g[a + 1]) + v * ((1 - u) * g[a + gx] + u * g[a + gx + 1]);
            };
            out[static_cast<std::size_t>(j) * im.width + i] =
                static_cast<float>(2000.0 + 600.0 * fixtures::scene_texture(at(lon), at(lat)));
        }
    }
    return out;
}

int write(const std::string& dir, int size, int views, bool tiled, bool fast) {
    GDALAllRegister();
    for (int k = 0; k < views; ++k) {
        const fixtures::SceneImage im = view(k, size);
        const std::string path = dir + "/view" + std::to_string(k) + ".tif";
        if (!fast) {
            fixtures::ImageFileOptions o;
            o.tiled = tiled;
            if (!fixtures::write_scene_image(path, im, o)) {
                std::fprintf(stderr, "%s: cannot write\n", path.c_str());
                return 1;
            }
            continue;
        }
        char** co = nullptr;
        co = CSLSetNameValue(co, "TILED", "YES");
        co = CSLSetNameValue(co, "COMPRESS", "DEFLATE");
        co = CSLSetNameValue(co, "BIGTIFF", "IF_SAFER");
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, 1, GDT_UInt16, co);
        CSLDestroy(co);
        if (!ds) return 1;
        fixtures::set_rpc_metadata(ds, im.delivered);
        for (int y0 = 0; y0 < size; y0 += 512) {
            const int rows = std::min(512, size - y0);
            std::vector<float> v = render_fast(im, y0, rows);
            if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, y0, size, rows, v.data(), size, rows,
                             GDT_Float32, 0, 0) != CE_None)
                return 1;
        }
        GDALClose(ds);
    }
    return 0;
}

// The crops of a grid, row by row, and the image they are cut from.
std::vector<fixtures::SceneImage> grid_crops(int columns, int rows, int size, int step, fixtures::SceneImage* whole) {
    *whole = fixtures::scene_view(2, (columns - 1) * step + size, (rows - 1) * step + size, 0.6, 2.9);
    std::vector<fixtures::SceneImage> crops;
    for (int k = 0; k < columns * rows; ++k) {
        const int ds = (k * 7) % 5 - 2, dl = (k * 3) % 5 - 2;
        fixtures::SceneImage c = *whole;
        c.width = c.height = size;
        c.delivered.SAMP_OFF -= (k % columns) * step + ds;
        c.delivered.LINE_OFF -= (k / columns) * step + dl;
        c.truth = c.delivered;
        c.truth.CS0 = 0.6 + ds + 0.13 * ((k * 5) % 7 - 3);
        c.truth.CL0 = 2.9 + dl + 0.11 * ((k * 3) % 7 - 3);
        crops.push_back(c);
    }
    return crops;
}

int write_grid(const std::string& dir, int columns, int rows, int size, int step) {
    GDALAllRegister();
    fixtures::SceneImage whole;
    const std::vector<fixtures::SceneImage> crops = grid_crops(columns, rows, size, step, &whole);
    for (int k = 0; k < columns * rows; ++k) {
        const std::string path = dir + "/g" + std::to_string(k) + ".tif";
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, 1, GDT_UInt16, nullptr);
        if (!ds) return 1;
        fixtures::set_rpc_metadata(ds, crops[k].delivered);
        std::vector<float> v = render_fast(crops[k], 0, size);
        const bool ok = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, size, size, v.data(), size, size,
                                     GDT_Float32, 0, 0) == CE_None;
        GDALClose(ds);
        if (!ok) return 1;
    }
    return 0;
}

int check(const std::string& block, const std::vector<fixtures::SceneImage>& v) {
    std::ifstream in(block);
    std::string line;
    std::map<std::string, std::vector<std::array<double, 3>>> points;  // image, sample, line
    while (std::getline(in, line)) {
        if (line.rfind("measurement,", 0) != 0 || line.rfind("measurement,id,", 0) == 0) continue;
        std::stringstream s(line);
        std::string f[5];
        for (auto& x : f) std::getline(s, x, ',');
        points[f[1]].push_back({std::stod(f[2]), std::stod(f[3]), std::stod(f[4])});
    }
    double sum = 0, worst = 0;
    std::size_t n = 0, far = 0;
    std::map<std::size_t, std::size_t> by_views;
    for (auto& [id, m] : points) {
        std::sort(m.begin(), m.end());
        ++by_views[m.size()];
        for (std::size_t k = 1; k < m.size(); ++k) {
            double xs, ys;
            if (!fixtures::true_partner(v[static_cast<int>(m[0][0])], v[static_cast<int>(m[k][0])], m[0][1],
                                        m[0][2], &xs, &ys))
                continue;
            const double e = std::hypot(m[k][1] - xs, m[k][2] - ys);
            if (e > 1.0) {
                ++far;  // gross errors, left to the adjustment: counted apart
                continue;
            }
            sum += e * e, worst = std::max(worst, e), ++n;
        }
    }
    std::printf("measurements %zu: rms %.4f px, largest %.4f px (within 1 px of the truth); %zu farther\n", n,
                n ? std::sqrt(sum / n) : NAN, worst, far);
    std::printf("points %zu by views:", points.size());
    for (const auto& [k, c] : by_views) std::printf(" %zu: %zu", k, c);
    std::printf("\n");
    return 0;
}

int control(const std::string& block, const std::string& out, int size, int views, int every) {
    std::vector<fixtures::SceneImage> v;
    for (int k = 0; k < views; ++k) v.push_back(view(k, size));
    std::ifstream in(block);
    std::vector<std::string> lines;
    std::map<std::string, std::array<double, 3>> first;  // image, sample, line of each point
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (line.rfind("measurement,", 0) != 0 || line.rfind("measurement,id,", 0) == 0) continue;
        std::stringstream s(line);
        std::string f[5];
        for (auto& x : f) std::getline(s, x, ',');
        const std::array<double, 3> m{std::stod(f[2]), std::stod(f[3]), std::stod(f[4])};
        auto it = first.find(f[1]);
        if (it == first.end() || m[0] < it->second[0]) first[f[1]] = m;
    }
    std::ofstream o(out);
    long n = 0;
    for (const std::string& line : lines) {
        if (line.rfind("point,", 0) == 0 && line.rfind("point,id,", 0) != 0 && n++ % every == 0) {
            const std::string id = line.substr(6, line.find(',', 6) - 6);
            const std::array<double, 3>& m = first.at(id);
            double lon, lat, h;
            if (fixtures::on_terrain(v[static_cast<int>(m[0])].truth, m[1], m[2], &lon, &lat, &h)) {
                char row[256];
                std::snprintf(row, sizeof(row), "point,%s,control,%.15f,%.15f,%.6f,1e-7,1e-7,0.02", id.c_str(),
                              lat, lon, h);
                o << row << "\n";
                continue;
            }
        }
        o << line << "\n";
    }
    for (int k = 0; k < views; ++k) std::printf("view%d %.6f %.6f\n", k, kShift[k][0], kShift[k][1]);
    return o ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 4 && a[0] == "write")
        return write(a[1], std::stoi(a[2]), std::min(3, std::stoi(a[3])),
                     std::find(a.begin(), a.end(), "tiled") != a.end(),
                     std::find(a.begin(), a.end(), "fast") != a.end());
    if (a.size() == 4 && a[0] == "check") {
        std::vector<fixtures::SceneImage> v;
        for (int k = 0; k < std::min(3, std::stoi(a[3])); ++k) v.push_back(view(k, std::stoi(a[2])));
        return check(a[1], v);
    }
    if (a.size() == 6 && a[0] == "grid")
        return write_grid(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), std::stoi(a[5]));
    if (a.size() == 6 && a[0] == "check-grid") {
        fixtures::SceneImage whole;
        return check(a[1], grid_crops(std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), std::stoi(a[5]), &whole));
    }
    if (a.size() == 6 && a[0] == "control")
        return control(a[1], a[2], std::stoi(a[3]), std::min(3, std::stoi(a[4])), std::max(1, std::stoi(a[5])));
    std::fprintf(stderr, "usage: match_scene_images write DIR SIZE VIEWS [tiled] [fast]\n"
                         "       match_scene_images check BLOCK SIZE VIEWS\n"
                         "       match_scene_images grid DIR COLUMNS ROWS SIZE STEP\n"
                         "       match_scene_images check-grid BLOCK COLUMNS ROWS SIZE STEP\n"
                         "       match_scene_images control BLOCK OUT SIZE VIEWS EVERY\n");
    return 2;
}
