/*
 * Builds a synthetic image block from one seeded random source and writes it out or reads its
 * truth back. simulate draws a terrain, then a camera, a fitted RPC and a bias for each image, and
 * last projects random ground points through the cameras themselves, not their RPCs, to make the
 * measurements. write_simulation saves the RPC files, the block and the truth table, and
 * parse_truth reads that table again, so the two must agree on its headers and columns. Images are
 * known by their position: the same index serves the image list, the block's rows, the
 * measurements and the truth rows.
 */
#include "simulator.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>

#include <charconv>

#include "random.h"
#include "scene.h"

namespace vorrask_sim {

namespace {

// Camera and image.
constexpr int kImageSize = 20000;  // samples and lines
constexpr double kMinAltitude = 500e3, kMaxAltitude = 700e3;
constexpr double kMinGsd = 0.5, kMaxGsd = 1.0;
// The jitter is added on top of the maximum pitch, so a nominal pitch can reach 23 degrees either
// way, while roll stays within 15.
constexpr double kMaxPitch = 20, kPitchJitter = 3, kMaxRoll = 15;
constexpr double kHeading = 190, kHeadingJitter = 4;  // descending passes
constexpr double kAimJitter = 0.08;  // of the footprint, off the scene centre

// RPC fit: grid over the image and heights around the terrain.
constexpr int kFitGrid = 21, kFitLayers = 7;
// One fewer than the fit grid on each axis: taken at cell centres, the check points fall midway
// between the fit points. Along the samples, fit points lie at 0, 1000, 2000 and so on, check
// points at 500, 1500, 2500.
constexpr int kCheckGrid = 20, kCheckLayers = 6;
constexpr double kHeightMargin = 300;  // metres beyond the terrain's range

}  // namespace

// Image points on an nx x ny grid over the camera's image (cell centres when
// `centres`, else corners included) on `layers` heights from h_min to h_max,
// with the ground points they see.
std::vector<RpcFitPoint> sensor_grid(const PushbroomCamera& camera, int nx, int ny, int layers,
                                     double h_min, double h_max, bool centres) {
    std::vector<RpcFitPoint> grid;
    const PushbroomView& v = camera.view();
    // Position i of n along an axis, as a fraction of its length.
    auto at = [centres](int i, int n) {
        // For n = 20 the centres run from 0.025 to 0.975 and never touch the ends.
        if (centres) return (i + 0.5) / n;
        // For n = 21 the positions run from 0 to 1 in steps of 0.05. A single position goes to the
        // middle, which also avoids dividing by zero.
        return n > 1 ? double(i) / (n - 1) : 0.5;
    };
    for (int layer = 0; layer < layers; ++layer) {
        const double h = h_min + (h_max - h_min) * at(layer, layers);
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                RpcFitPoint c;
                c.sample = at(ix, nx) * v.samples;
                c.line = at(iy, ny) * v.lines;
                Geodetic ground;
                // A ray that misses the ellipsoid leaves its point out, so the grid may hold fewer
                // than nx * ny * layers points and its order gives no grid position.
                if (!camera.image_to_ground(c.sample, c.line, h, &ground)) continue;
                // The height comes from the ground point found, not from h, so that all three
                // coordinates belong to the same point.
                c.lat = ground.lat, c.lon = ground.lon, c.h = ground.h;
                grid.push_back(c);
            }
    }
    return grid;
}

namespace {

// Injected bias: shifts of a few to tens of pixels, linear terms that move
// the image corners by up to about two pixels.
constexpr double kMinShift = 4, kMaxShift = 40;
// For one term, 1e-4 over 20000 pixels comes to 2 pixels.
constexpr double kMinLinear = 1e-5, kMaxLinear = 1e-4;

// Points.
constexpr double kRegion = 0.5;         // half width, of the smallest footprint
// The remaining 80 percent of the points are tie points.
constexpr double kControlShare = 0.12, kCheckShare = 0.08;
constexpr int kAttemptsPerPoint = 50;

}  // namespace

Terrain make_terrain(Random& rnd) {
    const double tau = 2 * kPi;
    Terrain t;
    t.base = rnd.uniform(600, 800);
    t.a1 = rnd.uniform(150, 250);
    // tau over a wavelength in metres gives radians per metre, so this wave repeats every 6 to 12
    // km to the east.
    t.k1e = tau / rnd.uniform(6000, 12000);
    t.k1n = tau / rnd.uniform(6000, 12000);
    t.p1 = rnd.uniform(0, tau);
    t.a2 = rnd.uniform(40, 90);
    // This wave runs on east + north, so its 2.5 to 5 km wavelength holds along either axis and is
    // shorter by a factor of 1.41 along the diagonal.
    t.k2 = tau / rnd.uniform(2500, 5000);
    t.p2 = rnd.uniform(0, tau);
    t.hill = rnd.uniform(100, 250);
    t.he = rnd.uniform(-3000, 3000);
    t.hn = rnd.uniform(-3000, 3000);
    t.hs = rnd.uniform(1500, 3000);
    return t;
}

namespace {

vorrask::ImageCorrection random_bias(Random& rnd) {
    auto linear = [&] { return rnd.sign() * rnd.uniform(kMinLinear, kMaxLinear); };
    vorrask::ImageCorrection c;
    // Sign and size are drawn apart, which keeps the shift at least 4 pixels from zero: it lies in
    // -40 to -4 or 4 to 40.
    c.cl0 = rnd.sign() * rnd.uniform(kMinShift, kMaxShift);
    c.cls = linear();
    c.cll = linear();
    c.cs0 = rnd.sign() * rnd.uniform(kMinShift, kMaxShift);
    c.css = linear();
    c.csl = linear();
    return c;
}

// The truth file's plain CSV: fields trimmed of blanks, no quoting; numbers
// finite decimal text (a leading '+' allowed).
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        // At the last field comma is npos, and substr cuts the oversized length at the end of the
        // line. A trailing comma therefore yields a last empty field, and an empty line yields one
        // empty field.
        fields.push_back(trim(line.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

bool parse_number(const std::string& text, double* value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no leading plus, so one is skipped here. The next line then refuses an
    // empty text, a lone plus and "+-5", which would otherwise read as -5.
    if (first != last && *first == '+') ++first;
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    double v = 0;
    const auto res = std::from_chars(first, last, v);
    // The whole text must be used up, so "12x" fails. from_chars also reads "inf" and "nan", which
    // the finite test refuses. On failure *value is left untouched.
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

}  // namespace

std::string point_id(char prefix, int n) {
    char id[32];
    // Four digits are a minimum: 7 gives C0007 and 12345 gives C12345.
    std::snprintf(id, sizeof(id), "%c%04d", prefix, n);
    return id;
}

void start_coordinates(vorrask::BlockPoint& p, const Geodetic& truth,
                       const MetresPerDegree& mpd, Random& rnd) {
    p.has_coords = true;
    // Both branches draw north, east and height in the same order, one statement each, so a
    // point's kind does not change how far the random sequence moves. A tie point returns before
    // any sigmas are set.
    if (p.kind == vorrask::PointKind::Tie) {
        p.lat = truth.lat + kTieStartSigmaH * rnd.normal() / mpd.north;
        p.lon = truth.lon + kTieStartSigmaH * rnd.normal() / mpd.east;
        p.h = truth.h + kTieStartSigmaV * rnd.normal();
        return;
    }
    p.lat = truth.lat + kSurveySigmaH * rnd.normal() / mpd.north;
    p.lon = truth.lon + kSurveySigmaH * rnd.normal() / mpd.east;
    p.h = truth.h + kSurveySigmaV * rnd.normal();
    p.has_sigmas = true;
    // The sigmas are stored in degrees, like the coordinates: at about 111 km per degree of
    // latitude, 0.10 m is about 9e-7 degrees.
    p.sigma_lat = kSurveySigmaH / mpd.north;
    p.sigma_lon = kSurveySigmaH / mpd.east;
    p.sigma_h = kSurveySigmaV;
}


Simulation simulate(const SimulationOptions& options) {
    // Every random choice below comes from this one generator, so adding, removing or moving a
    // draw changes everything drawn after it for the same seed.
    Random rnd(options.seed);
    const Terrain terrain = make_terrain(rnd);
    const Geodetic centre = options.centre;
    Simulation sim;

    // Terrain range over the area any image can see, for the fit's heights.
    double t_min = 1e9, t_max = -1e9;
    // Samples 1 km apart out to 20 km on each side of the centre. A peak between samples is
    // missed, but kHeightMargin later widens the range by 300 m at both ends.
    for (int i = -20; i <= 20; ++i)
        for (int j = -20; j <= 20; ++j) {
            const double h = terrain(i * 1000.0, j * 1000.0);
            t_min = std::min(t_min, h), t_max = std::max(t_max, h);
        }

    double smallest_footprint = 1e300;
    for (int i = 0; i < options.images; ++i) {
        SimulatedImage img;
        PushbroomView& v = img.view;
        v.altitude_m = std::round(rnd.uniform(kMinAltitude, kMaxAltitude));
        v.gsd_m = rnd.uniform(kMinGsd, kMaxGsd);
        // Spreads the pitches evenly from backward to forward: three images get -20, 0 and 20
        // degrees before jitter, and a single image gets 0.
        const double spread = options.images > 1 ? double(i) / (options.images - 1) : 0.5;
        v.pitch_deg = -kMaxPitch + 2 * kMaxPitch * spread + rnd.uniform(-kPitchJitter, kPitchJitter);
        v.roll_deg = rnd.uniform(-kMaxRoll, kMaxRoll);
        v.heading_deg = kHeading + rnd.uniform(-kHeadingJitter, kHeadingJitter);
        v.samples = v.lines = kImageSize;
        // From 10 km at 0.5 m per pixel to 20 km at 1 m.
        const double footprint = v.gsd_m * kImageSize;
        smallest_footprint = std::min(smallest_footprint, footprint);
        v.aim = offset(centre, rnd.uniform(-kAimJitter, kAimJitter) * footprint,
                       rnd.uniform(-kAimJitter, kAimJitter) * footprint);
        v.aim.h = terrain(0, 0);
        const PushbroomCamera camera(v);
        // The view keeps the nominal angles and these fields hold the adjusted ones, which are
        // what the truth file and the summary print.
        img.roll_deg = camera.roll_deg();
        img.pitch_deg = camera.pitch_deg();
        const double h_lo = t_min - kHeightMargin, h_hi = t_max + kHeightMargin;
        img.rpc = vorrask::fit_rpc(
            sensor_grid(camera, kFitGrid, kFitGrid, kFitLayers, h_lo, h_hi, false), v.samples,
            v.lines);
        // The error is measured on points the fit did not use, within the same height range, so it
        // also shows how the RPC behaves between the fit points.
        img.fit = vorrask::rpc_fit_error(
            img.rpc, sensor_grid(camera, kCheckGrid, kCheckGrid, kCheckLayers, h_lo, h_hi, true));
        // The bias enters the measurements only. The RPC stays unbiased, so the difference is what
        // an adjustment of the block has to recover.
        img.injected = random_bias(rnd);
        img.file = "image" + std::to_string(i) + ".rpc";
        vorrask::BlockImage row;
        row.index = i;
        row.file = img.file;
        sim.block.images.push_back(row);
        sim.images.push_back(img);
    }

    std::vector<PushbroomCamera> cameras;
    // Rebuilt from the same nominal views, so these are the cameras the RPCs were fitted to, in
    // the order of sim.images.
    for (const SimulatedImage& img : sim.images) cameras.emplace_back(img.view);
    // With 300 points this gives 36 control and 24 check points, leaving 240 tie points.
    const int controls = static_cast<int>(std::lround(options.points * kControlShare));
    const int checks = static_cast<int>(std::lround(options.points * kCheckShare));
    // The region is sized by the smallest footprint so that the other images have a good chance of
    // seeing its points too: a 10 km footprint gives 5 km on each side of the centre.
    const double half = kRegion * smallest_footprint;
    // One scale at the centre serves all points. It only turns error sizes from metres into
    // degrees, so its slight change across the scene hardly matters.
    const MetresPerDegree mpd = metres_per_degree(centre.lat);
    int made = 0;
    // The limit on attempts ends the loop when few points are seen: 300 points allow 15000 tries.
    for (long attempt = 0; made < options.points &&
                           attempt < static_cast<long>(kAttemptsPerPoint) * options.points;
         ++attempt) {
        const double east = rnd.uniform(-half, half), north = rnd.uniform(-half, half);
        Geodetic truth = offset(centre, east, north);
        truth.h = terrain(east, north);
        std::vector<vorrask::BlockMeasurement> seen;
        for (size_t j = 0; j < cameras.size(); ++j) {
            double s = 0, l = 0;
            if (!cameras[j].ground_to_image(truth, &s, &l)) continue;
            // The test is on the true position, before bias and noise, so a measurement near an
            // edge may end up outside the image.
            if (s < 0 || l < 0 || s >= kImageSize || l >= kImageSize) continue;
            vorrask::BlockMeasurement m;
            m.image = static_cast<std::int32_t>(j);
            sim.images[j].injected.apply_as_written(s, l, &m.sample, &m.line);
            m.sample += options.noise_px * rnd.normal();
            m.line += options.noise_px * rnd.normal();
            seen.push_back(m);
        }
        // A point seen in fewer than two images is dropped before it gets a kind and an id, so
        // numbering has no gaps. The noise drawn for it is used up all the same.
        if (seen.size() < 2) continue;
        using vorrask::PointKind;
        vorrask::BlockPoint p;
        // Kinds are given out in order of acceptance and each restarts its numbers at 1. With 300
        // points, made 0 to 35 gives C0001 to C0036, 36 to 59 gives K0001 to K0024, and 60 starts
        // at T0001.
        p.kind = made < controls ? PointKind::Control
                 : made < controls + checks ? PointKind::Check
                                            : PointKind::Tie;
        p.id = p.kind == PointKind::Control ? point_id('C', made + 1)
               : p.kind == PointKind::Check ? point_id('K', made + 1 - controls)
                                            : point_id('T', made + 1 - controls - checks);
        start_coordinates(p, truth, mpd, rnd);
        sim.block.add_point(p, seen);
        // Keyed by the point's id; write_simulation looks up every block point here and throws if
        // one has no entry.
        sim.truth[p.id] = truth;
        ++made;
    }
    // A short block is an error, not a result. One image always ends here when points are asked
    // for, since each point needs two.
    if (made < options.points)
        throw SimulationError("simulate: only " + std::to_string(made) + " of " +
                        std::to_string(options.points) + " points are seen by two images");
    return sim;
}

// The directory is not created here, and files written before a failure stay behind.
void write_simulation(const std::string& dir, const Simulation& sim) {
    namespace fs = std::filesystem;
    CLASS_RFM rfm;
    for (const SimulatedImage& img : sim.images) {
        const std::string path = (fs::path(dir) / img.file).string();
        // The legacy writer's layout, which the sample block has always had.
        if (!rfm.WriteRPCParameters(path.c_str(), img.rpc))
            throw SimulationError(path + ": the RPC file could not be written");
    }
    const std::string block_path = (fs::path(dir) / "block.csv").string();
    std::ofstream block(block_path);
    write_block(block, sim.block);
    // Closing first flushes the buffer, so the test below catches a full disk as well as a file
    // that never opened.
    block.close();
    if (!block) throw SimulationError(block_path + ": cannot write");

    const std::string truth_path = (fs::path(dir) / "truth.csv").string();
    std::ofstream truth(truth_path);
    auto num = [](double v) { return vorrask::block_number_text(v); };
    // parse_truth skips the line starting with '#' but compares both header lines as a whole. A
    // changed column must be changed there too, along with its field count and field positions.
    truth << "# vorrask simulation: the injected corrections and the true coordinates\n"
          << "image,index,file,altitude_m,gsd_m,roll_deg,pitch_deg,CL0,CLS,CLL,CS0,CSS,CSL,"
             "fit_rms_px,fit_max_px\n";
    for (size_t i = 0; i < sim.images.size(); ++i) {
        const SimulatedImage& im = sim.images[i];
        const vorrask::ImageCorrection& c = im.injected;
        truth << "image," << i << ',' << im.file << ',' << num(im.view.altitude_m) << ','
              << num(im.view.gsd_m) << ',' << num(im.roll_deg) << ',' << num(im.pitch_deg) << ','
              << num(c.cl0) << ',' << num(c.cls) << ',' << num(c.cll) << ',' << num(c.cs0) << ','
              << num(c.css) << ',' << num(c.csl) << ',' << num(im.fit.rms_px) << ','
              << num(im.fit.max_px) << '\n';
    }
    truth << "point,id,lat,lon,h\n";
    for (const vorrask::BlockPoint& p : sim.block.points) {
        const Geodetic& g = sim.truth.at(p.id);
        truth << "point," << p.id << ',' << num(g.lat) << ',' << num(g.lon) << ',' << num(g.h)
              << '\n';
    }
    truth.close();
    if (!truth) throw SimulationError(truth_path + ": cannot write");
    // simulate leaves the DEM empty, so dem.asc is written only when the caller has filled it.
    if (sim.dem.columns > 0) {
        const TerrainGrid& g = sim.dem;
        const std::string dem_path = (fs::path(dir) / "dem.asc").string();
        std::ofstream dem(dem_path);
        // The format wants the lower left corner while the grid keeps the upper left one, hence
        // the subtraction: north 34.5 with 100 rows of 0.001 degrees gives 34.4. Rows go out as
        // stored, north first, as the format expects.
        dem << "ncols " << g.columns << "\nnrows " << g.rows << "\nxllcorner " << num(g.west)
            << "\nyllcorner " << num(g.north - g.rows * g.cell_deg) << "\ncellsize "
            << num(g.cell_deg) << "\nNODATA_value -9999\n";
        char cell[32];
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.columns; ++c) {
                // A space goes before each value but the first in a row, and heights are rounded
                // to centimetres.
                std::snprintf(cell, sizeof(cell), c ? " %.2f" : "%.2f",
                              g.heights[static_cast<size_t>(r) * g.columns + c]);
                dem << cell;
            }
            dem << '\n';
        }
        dem.close();
        if (!dem) throw SimulationError(dem_path + ": cannot write");
    }
}

std::string simulation_totals(const Simulation& sim) {
    char line[512];
    size_t counts[3] = {0, 0, 0};
    // The kind's numeric value is the index, and the printout takes 0, 2 and 1 for control, check
    // and tie. Renumbering PointKind would mislabel the counts or run past the array.
    for (const vorrask::BlockPoint& p : sim.block.points) ++counts[static_cast<int>(p.kind)];
    std::snprintf(line, sizeof(line),
                  "%zu images, %zu points (%zu control, %zu check, %zu tie), %zu measurements\n",
                  sim.images.size(), sim.block.points.size(), counts[0], counts[2], counts[1],
                  sim.block.measurements.size());
    return line;
}

std::string simulation_summary(const Simulation& sim) {
    std::ostringstream out;
    char line[512];
    out << simulation_totals(sim)
        << "image  altitude [km]  gsd [m]  roll [deg]  pitch [deg]  fit rms / max [px]  "
           "injected CL0, CS0 [px]\n";
    for (size_t i = 0; i < sim.images.size(); ++i) {
        const SimulatedImage& im = sim.images[i];
        // The first five widths are the lengths of the column names in the header above, so change
        // them together.
        std::snprintf(line, sizeof(line), "%5zu  %13.1f  %7.3f  %10.2f  %11.2f  %.1e / %.1e  %8.3f %8.3f\n",
                      i, im.view.altitude_m / 1000, im.view.gsd_m, im.roll_deg, im.pitch_deg,
                      im.fit.rms_px, im.fit.max_px, im.injected.cl0, im.injected.cs0);
        out << line;
    }
    return out.str();
}

Truth parse_truth(std::istream& in, const std::string& source) {
    static const char kImageHeader[] =
        "image,index,file,altitude_m,gsd_m,roll_deg,pitch_deg,CL0,CLS,CLL,CS0,CSS,CSL,"
        "fit_rms_px,fit_max_px";
    static const char kPointTruthHeader[] = "point,id,lat,lon,h";
    Truth truth;
    std::string raw;
    long line_no = 0;
    bool image_header = false, point_header = false;
    // It always throws, and the code after each call relies on that.
    auto fail = [&](const std::string& what) {
        throw SimulationError(source + ":" + std::to_string(line_no) + ": " + what);
    };
    // f[i] is not range checked, so the number of fields must be tested before this is called.
    auto number = [&](const std::vector<std::string>& f, size_t i, const char* name) {
        double v = 0;
        if (!parse_number(f[i], &v))
            fail(std::string("field ") + name + " \"" + f[i] + "\": expected a number");
        return v;
    };
    while (std::getline(in, raw)) {
        ++line_no;
        const std::string line = trim(raw);
        // Skipped lines are still counted, so messages give the line's real position in the file.
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line);
        if (f[0] == "image") {
            if (!image_header) {
                // Only the ends of the line were trimmed, so blanks around an inner comma make the
                // header fail.
                if (line != kImageHeader) fail("expected the header \"" + std::string(kImageHeader) + "\"");
                image_header = true;
                continue;
            }
            if (f.size() != 15) fail("expected 15 fields (" + std::string(kImageHeader) + ")");
            // Rows must come as 0, 1, 2 and so on, since files and injected are found by position.
            // A repeated or missing index fails here.
            if (number(f, 1, "index") != static_cast<double>(truth.files.size()))
                fail("field index \"" + f[1] + "\": expected " + std::to_string(truth.files.size()));
            truth.files.push_back(f[2]);
            // Altitude, spacing, angles and fit errors are neither kept nor checked as numbers.
            truth.injected.push_back(vorrask::ImageCorrection{
                number(f, 7, "CL0"), number(f, 8, "CLS"), number(f, 9, "CLL"),
                number(f, 10, "CS0"), number(f, 11, "CSS"), number(f, 12, "CSL")});
        } else if (f[0] == "point") {
            if (!point_header) {
                if (line != kPointTruthHeader) fail("expected the header \"" + std::string(kPointTruthHeader) + "\"");
                point_header = true;
                continue;
            }
            if (f.size() != 5) fail("expected 5 fields (" + std::string(kPointTruthHeader) + ")");
            // A repeated id replaces the earlier point without an error.
            truth.points[f[1]] = Geodetic{number(f, 2, "lat"), number(f, 3, "lon"), number(f, 4, "h")};
        } else {
            fail("field 1 \"" + f[0] + "\": expected image or point");
        }
    }
    // A file with only headers fails here, while one without any point rows is accepted.
    if (truth.files.empty()) throw SimulationError(source + ": no image rows");
    return truth;
}

}  // namespace vorrask_sim
