#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace vtool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPlotWidth = 800;    // canvas pixels for the image's width
constexpr double kMargin = 40;        // above the title
constexpr double kAxisMargin = 70;    // left of the frame: tick labels and axis title
constexpr double kTitleHeight = 30;   // above the frame
constexpr double kLegendHeight = 110;  // below the frame: axis title, scale bar, legends
constexpr double kLongestArrow = 50;  // canvas pixels of the largest residual
constexpr int kGridCells = 16;        // cells across the image's width in the dense form
// Right of the frame: room for the longest arrow from a point on its edge.
constexpr double kRightMargin = kLongestArrow + 10;
constexpr double kTitleSize = 16;     // font sizes, canvas pixels
constexpr double kLabelSize = 11;
// Text is not measured: a sans-serif character is taken as at most this
// many font sizes wide (digits and most letters are about 0.55).
constexpr double kCharWidth = 0.6;
// The legend's row of point kinds: where it starts and how far apart.
constexpr double kKindsStep = 100;
constexpr int kKinds = 4;
constexpr double kLeastFrame = 60;  // the map's least width and height
// The least distance of two longitude (latitude) ticks: their labels,
// numbers of up to 8 characters in 10-pixel type, must not meet.
constexpr double kLeastTickGap_x = 60, kLeastTickGap_y = 20;
const char kOverviewNote[] = " (mean residual of each point over its images)";

const ArrowStyle kStyles[] = {ArrowStyle::control, ArrowStyle::tie, ArrowStyle::check,
                              ArrowStyle::flagged};

const char* colour(ArrowStyle s) {
    switch (s) {
        case ArrowStyle::control: return "#1f77b4";
        case ArrowStyle::tie: return "#2ca02c";
        case ArrowStyle::check: return "#9467bd";
        case ArrowStyle::flagged: return "#d62728";
    }
    return "#000";
}

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

bool finite_arrow(const ResidualArrow& a) { return std::isfinite(a.sample + a.line + a.ds + a.dl); }

// A perceptually ordered ramp (dark blue, teal, green, yellow) for the rms
// of a grid cell, t in [0, 1].
std::string ramp(double t) {
    static const double stops[][3] = {{68, 1, 84}, {59, 82, 139}, {33, 145, 140},
                                      {94, 201, 98}, {253, 231, 37}};
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * 4;
    const int i = std::min(3, static_cast<int>(t));
    const double f = t - i;
    char hex[8];
    std::snprintf(hex, sizeof(hex), "#%02x%02x%02x",
                  static_cast<int>(stops[i][0] + f * (stops[i + 1][0] - stops[i][0])),
                  static_cast<int>(stops[i][1] + f * (stops[i + 1][1] - stops[i][1])),
                  static_cast<int>(stops[i][2] + f * (stops[i + 1][2] - stops[i][2])));
    return hex;
}

double text_width(const std::string& s, double size) { return kCharWidth * size * s.size(); }

// The width a picture needs for its title and legend beside its frame's.
double picture_width(double frame_right, const std::string& title, const std::string& legend_note) {
    const double title_right = kAxisMargin + text_width(title, kTitleSize);
    const double note_right = kAxisMargin + text_width("residual 0.001 px" + legend_note, 12);
    const double kinds_right = kAxisMargin + kKinds * kKindsStep;
    return std::ceil(std::max({frame_right, title_right, note_right, kinds_right}) + 10);
}

void open_svg(std::ostringstream& svg, double width, double height, const std::string& title) {
    svg.precision(6);
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
        << height << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kAxisMargin << "\" y=\"" << kMargin - 10
        << "\" font-family=\"sans-serif\" font-size=\"" << kTitleSize << "\">" << escape(title)
        << "</text>\n"
        << "<defs>";
    // One arrow head per colour: not every viewer fills with the line's.
    for (ArrowStyle style : kStyles)
        svg << "<marker id=\"tip" << static_cast<int>(style)
            << "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"5\" "
               "markerHeight=\"5\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\""
            << colour(style) << "\"/></marker>";
    svg << "<marker id=\"tipcell\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"4\" "
           "markerHeight=\"4\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" "
           "fill=\"context-stroke\"/></marker>";
    svg << "</defs>\n";
}

void text(std::ostringstream& svg, double x, double y, const std::string& s, const char* anchor,
          int size = 12) {
    svg << "<text x=\"" << x << "\" y=\"" << y << "\" text-anchor=\"" << anchor
        << "\" font-family=\"sans-serif\" font-size=\"" << size << "\">" << escape(s)
        << "</text>\n";
}

std::string number(double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

// Ticks at round steps along both axes of a frame that starts at (x0, y0)
// on the canvas, k canvas pixels per unit; labels in the units given.
void axes(std::ostringstream& svg, double x0, double y0, double w, double h, double k,
          double x_from, double y_from, bool y_up, const std::string& x_title,
          const std::string& y_title) {
    const double x_step = round_scale_length(w / k / 5), y_step = round_scale_length(h / k / 5);
    svg << "<g stroke=\"#888\" stroke-width=\"1\">";
    for (double v = std::ceil(x_from / x_step) * x_step; (v - x_from) * k <= w + 1e-9; v += x_step) {
        const double x = x0 + (v - x_from) * k;
        svg << "<line x1=\"" << x << "\" y1=\"" << y0 + h << "\" x2=\"" << x << "\" y2=\""
            << y0 + h + 5 << "\"/>";
    }
    for (double v = std::ceil(y_from / y_step) * y_step; (v - y_from) * k <= h + 1e-9; v += y_step) {
        const double y = y_up ? y0 + h - (v - y_from) * k : y0 + (v - y_from) * k;
        svg << "<line x1=\"" << x0 - 5 << "\" y1=\"" << y << "\" x2=\"" << x0 << "\" y2=\"" << y
            << "\"/>";
    }
    svg << "</g>\n";
    for (double v = std::ceil(x_from / x_step) * x_step; (v - x_from) * k <= w + 1e-9; v += x_step)
        text(svg, x0 + (v - x_from) * k, y0 + h + 18, number(v), "middle", 10);
    for (double v = std::ceil(y_from / y_step) * y_step; (v - y_from) * k <= h + 1e-9; v += y_step)
        text(svg, x0 - 8, (y_up ? y0 + h - (v - y_from) * k : y0 + (v - y_from) * k) + 3,
             number(v), "end", 10);
    text(svg, x0 + w / 2, y0 + h + 34, x_title, "middle");
    svg << "<text transform=\"translate(" << 14 << ',' << y0 + h / 2
        << ") rotate(-90)\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"12\">"
        << escape(y_title) << "</text>\n";
}

void arrow(std::ostringstream& svg, double x, double y, double dx, double dy, ArrowStyle style,
           bool light = false) {
    const char* c = colour(style);
    svg << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"" << (light ? 1.0 : 1.8)
        << "\" fill=\"" << c << "\"/>"
        << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + dx << "\" y2=\"" << y + dy
        << "\" stroke=\"" << c << "\" stroke-width=\"" << (light ? "0.6\" stroke-opacity=\"0.6" : "1.2")
        << "\" marker-end=\"url(#tip"
        << static_cast<int>(style) << ")\"/>\n";
}

// The scale bar at height ly, and the legend of the point kinds in a row
// below it: 50 canvas pixels in all.
void legend(std::ostringstream& svg, double x0, double ly, const ResidualScale& scale,
            const std::string& note) {
    svg << "<line x1=\"" << x0 << "\" y1=\"" << ly << "\" x2=\"" << x0 + scale.bar_px * scale.canvas_per_px
        << "\" y2=\"" << ly << "\" stroke=\"black\" stroke-width=\"3\"/>\n";
    text(svg, x0, ly + 18, "residual " + number(scale.bar_px) + " px" + note, "start");
    ly += 36;
    double lx = x0 + 4;
    for (auto [style, name] : {std::pair{ArrowStyle::control, "control"},
                               {ArrowStyle::tie, "tie"},
                               {ArrowStyle::check, "check"},
                               {ArrowStyle::flagged, "gross error"}}) {
        svg << "<circle cx=\"" << lx << "\" cy=\"" << ly << "\" r=\"4\" fill=\"" << colour(style)
            << "\"/>";
        text(svg, lx + 8, ly + 4, name, "start");
        lx += kKindsStep;
    }
}

// Mean residual and rms per grid cell of the tie and check measurements.
struct Cell {
    double ds = 0, dl = 0, sq = 0;
    int n = 0;
};

struct Grid {
    double cell = 1;  // cell size, image pixels
    int rows = 1;
    std::vector<Cell> cells;  // row by row, kGridCells per row
};

ImageFrame usable(const ImageFrame& f) {
    return {f.samples > 0 ? f.samples : 1, f.lines > 0 ? f.lines : 1};
}

Grid cell_means(const ImageFrame& frame, const std::vector<ResidualArrow>& arrows) {
    const ImageFrame f = usable(frame);
    Grid grid;
    grid.cell = f.samples / kGridCells;
    grid.rows = std::max(1, static_cast<int>(std::ceil(f.lines / grid.cell)));
    grid.cells.assign(static_cast<size_t>(kGridCells) * grid.rows, Cell());
    for (const ResidualArrow& a : arrows) {
        if (!finite_arrow(a) || a.style == ArrowStyle::control || a.style == ArrowStyle::flagged)
            continue;
        const int c = std::clamp(static_cast<int>(a.sample / grid.cell), 0, kGridCells - 1);
        const int r = std::clamp(static_cast<int>(a.line / grid.cell), 0, grid.rows - 1);
        Cell& g = grid.cells[static_cast<size_t>(r) * kGridCells + c];
        g.ds += a.ds, g.dl += a.dl, g.sq += a.ds * a.ds + a.dl * a.dl, ++g.n;
    }
    return grid;
}

void dense_field(std::ostringstream& svg, double x0, double y0, double k, const ImageFrame& f,
                 const std::vector<ResidualArrow>& arrows, const ResidualScale& scale,
                 double legend_y) {
    const Grid grid = cell_means(f, arrows);
    const double cell = grid.cell;
    const int rows = grid.rows;
    const std::vector<Cell>& cells = grid.cells;
    double top = 0;
    for (const Cell& g : cells)
        if (g.n) top = std::max(top, std::sqrt(g.sq / g.n));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kGridCells; ++c) {
            const Cell& g = cells[static_cast<size_t>(r) * kGridCells + c];
            if (!g.n) continue;
            const double rms = std::sqrt(g.sq / g.n);
            const std::string col = ramp(top > 0 ? rms / top : 0);
            const double x = x0 + (c + 0.5) * cell * k, y = y0 + (r + 0.5) * cell * k;
            svg << "<rect x=\"" << x0 + c * cell * k << "\" y=\"" << y0 + r * cell * k
                << "\" width=\"" << cell * k << "\" height=\"" << cell * k << "\" fill=\"" << col
                << "\" fill-opacity=\"0.15\"/>"
                << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\""
                << x + g.ds / g.n * scale.field_canvas_per_px << "\" y2=\""
                << y + g.dl / g.n * scale.field_canvas_per_px << "\" stroke=\"" << col
                << "\" stroke-width=\"2.5\" marker-end=\"url(#tipcell)\"/>\n";
        }
    // The colour bar of the cells' rms.
    const double bx = x0, bw = 200;
    for (int i = 0; i < 20; ++i)
        svg << "<rect x=\"" << bx + i * bw / 20 << "\" y=\"" << legend_y << "\" width=\""
            << bw / 20 + 0.5 << "\" height=\"10\" fill=\"" << ramp(i / 19.0) << "\"/>";
    svg << '\n';
    text(svg, bx, legend_y + 24, "cell rms 0 px", "start", 10);
    text(svg, bx + bw, legend_y + 24, number(std::round(top * 1000) / 1000) + " px", "end", 10);
    const double fx = bx + bw + 20;
    svg << "<line x1=\"" << fx << "\" y1=\"" << legend_y + 5 << "\" x2=\""
        << fx + scale.field_bar_px * scale.field_canvas_per_px << "\" y2=\"" << legend_y + 5
        << "\" stroke=\"black\" stroke-width=\"3\"/>\n";
    text(svg, fx, legend_y + 24,
         "cell mean " + number(scale.field_bar_px) + " px: tie and check residuals averaged per cell of " +
             number(std::round(cell)) + " px",
         "start", 10);
}

}  // namespace

double round_scale_length(double value) {
    if (!(value > 0) || !std::isfinite(value)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * decade <= value) return m * decade;
    return decade;
}

ResidualScale residual_scale(const std::vector<std::vector<ResidualArrow>>& images,
                             const std::vector<ImageFrame>& frames) {
    double largest = 0, largest_mean = 0;
    for (size_t j = 0; j < images.size(); ++j) {
        for (const ResidualArrow& a : images[j])
            if (finite_arrow(a)) largest = std::max(largest, std::hypot(a.ds, a.dl));
        if (images[j].size() <= kDensePoints || j >= frames.size()) continue;
        for (const Cell& g : cell_means(frames[j], images[j]).cells)
            if (g.n) largest_mean = std::max(largest_mean, std::hypot(g.ds / g.n, g.dl / g.n));
    }
    ResidualScale s;
    s.canvas_per_px = largest > 0 ? kLongestArrow / largest : 1;
    s.bar_px = round_scale_length(largest > 0 ? largest : 1);
    // A cell mean of the largest size spans most of its cell.
    const double cell_canvas = kPlotWidth / kGridCells;
    s.field_canvas_per_px = largest_mean > 0 ? 0.9 * cell_canvas / largest_mean : 1;
    s.field_bar_px = round_scale_length(largest_mean > 0 ? largest_mean : 1);
    return s;
}

std::string residual_svg(const std::string& title, const ImageFrame& frame,
                         const std::vector<ResidualArrow>& arrows) {
    return residual_svg(title, frame, arrows, residual_scale({arrows}, {frame}));
}

std::string residual_svg(const std::string& title, const ImageFrame& frame,
                         const std::vector<ResidualArrow>& arrows, const ResidualScale& scale) {
    const ImageFrame f = usable(frame);
    const double k = kPlotWidth / f.samples;  // canvas pixels per image pixel
    const double plot_h = f.lines * k;
    const bool dense = arrows.size() > kDensePoints;
    const std::string note = " (same scale on every image; frame " + number(f.samples) + " x " +
                             number(f.lines) + " px)";
    const double width = picture_width(kAxisMargin + kPlotWidth + kRightMargin, title, note);
    const double height = kMargin + kTitleHeight + plot_h + kLegendHeight + (dense ? 40 : 0);
    const double x0 = kAxisMargin, y0 = kMargin + kTitleHeight;

    std::ostringstream svg;
    open_svg(svg, width, height, title);
    svg << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << kPlotWidth << "\" height=\""
        << plot_h << "\" fill=\"none\" stroke=\"#888\"/>\n";
    axes(svg, x0, y0, kPlotWidth, plot_h, k, 0, 0, false, "sample [px]", "line [px]");
    const double ly = y0 + plot_h + 60;
    if (dense) dense_field(svg, x0, y0, k, f, arrows, scale, ly + 60);
    for (const ResidualArrow& a : arrows) {
        if (!finite_arrow(a)) continue;
        if (dense && a.style != ArrowStyle::control && a.style != ArrowStyle::flagged) continue;
        arrow(svg, x0 + a.sample * k, y0 + a.line * k, a.ds * scale.canvas_per_px,
              a.dl * scale.canvas_per_px, a.style, dense && a.style == ArrowStyle::control);
    }
    legend(svg, x0, ly, scale, note);
    svg << "</svg>\n";
    return svg.str();
}

namespace {

// Label boxes placed so far, hashed by the canvas cells they touch.
class PlacedLabels {
public:
    bool free(const LabelBox& b) const {
        for (long cx = cell(b.x0); cx <= cell(b.x1); ++cx)
            for (long cy = cell(b.y0); cy <= cell(b.y1); ++cy) {
                const auto it = cells_.find(key(cx, cy));
                if (it == cells_.end()) continue;
                for (std::size_t i : it->second)
                    if (overlap(boxes_[i], b)) return false;
            }
        return true;
    }
    void add(const LabelBox& b) {
        for (long cx = cell(b.x0); cx <= cell(b.x1); ++cx)
            for (long cy = cell(b.y0); cy <= cell(b.y1); ++cy) cells_[key(cx, cy)].push_back(boxes_.size());
        boxes_.push_back(b);
    }

private:
    static constexpr double kCell = 64;
    static long cell(double v) { return static_cast<long>(std::floor(v / kCell)); }
    static unsigned long long key(long cx, long cy) {
        return (static_cast<unsigned long long>(cx) << 32) ^
               (static_cast<unsigned long long>(cy) & 0xffffffffULL);
    }
    static bool overlap(const LabelBox& a, const LabelBox& b) {
        return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
    }
    std::vector<LabelBox> boxes_;
    std::unordered_map<unsigned long long, std::vector<std::size_t>> cells_;
};

// Where a label may go around its footprint's centre, in label widths and
// heights: the centre first, then beside it, then further out.
constexpr double kLabelSpots[][2] = {{0, 0},  {0, -1}, {0, 1},  {-1, 0}, {1, 0},  {-1, -1},
                                     {1, -1}, {-1, 1}, {1, 1},  {0, -2}, {0, 2}};

}  // namespace

double OverviewLayout::x(double lon) const { return frame_x + (lon - lon0) * squeeze * k; }
double OverviewLayout::y(double lat) const { return frame_y + (lat1 - lat) * k; }

OverviewLayout overview_layout(const std::string& title, const std::vector<OverviewImage>& images,
                               const std::vector<OverviewPoint>& points) {
    double lon0 = INFINITY, lon1 = -INFINITY, lat0 = INFINITY, lat1 = -INFINITY;
    auto extend = [&](double lon, double lat) {
        if (!std::isfinite(lon) || !std::isfinite(lat)) return;
        lon0 = std::min(lon0, lon), lon1 = std::max(lon1, lon);
        lat0 = std::min(lat0, lat), lat1 = std::max(lat1, lat);
    };
    for (const OverviewImage& im : images)
        for (size_t i = 0; i < im.lon.size() && i < im.lat.size(); ++i) extend(im.lon[i], im.lat[i]);
    for (const OverviewPoint& p : points) extend(p.lon, p.lat);
    if (!(lon1 >= lon0)) lon0 = lat0 = 0, lon1 = lat1 = 1;
    OverviewLayout L;
    L.lon0 = lon0, L.lon1 = lon1, L.lat0 = lat0, L.lat1 = lat1;
    // Plate carrée with the east-west degrees shortened to the mean latitude.
    L.squeeze = std::max(0.05, std::cos((lat0 + lat1) / 2 * kPi / 180));
    const double span_x = std::max((lon1 - lon0) * L.squeeze, 1e-9), span_y = std::max(lat1 - lat0, 1e-9);
    L.k = kPlotWidth / std::max(span_x, span_y);
    // A long strip's map keeps some width (or height) across it: the
    // ground beside it is shown.
    if (span_x * L.k < kLeastFrame) {
        const double pad = (kLeastFrame / L.k - span_x) / L.squeeze / 2;
        L.lon0 -= pad, L.lon1 += pad;
    }
    if (span_y * L.k < kLeastFrame) {
        const double pad = (kLeastFrame / L.k - span_y) / 2;
        L.lat0 -= pad, L.lat1 += pad;
    }
    L.frame_x = kAxisMargin, L.frame_y = kMargin + kTitleHeight;
    L.frame_w = std::max(span_x * L.k, kLeastFrame), L.frame_h = std::max(span_y * L.k, kLeastFrame);
    L.width = picture_width(L.frame_x + L.frame_w + kRightMargin, title, kOverviewNote);
    L.height = L.frame_y + L.frame_h + kLegendHeight;

    // Each image's name near its footprint's centre, where it meets no
    // other name and stays in the frame; the names that find no such place
    // are left out (a large block keeps one in so many).
    PlacedLabels placed;
    const double pad = 2, box_h = 1.2 * kLabelSize + 2 * pad;
    const double gap_x = 0.3 * kLabelSize, gap_y = 0.25 * box_h;
    for (size_t j = 0; j < images.size(); ++j) {
        const OverviewImage& im = images[j];
        double cx = 0, cy = 0, x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        int n = 0;
        for (size_t i = 0; i < im.lon.size() && i < im.lat.size(); ++i) {
            if (!std::isfinite(im.lon[i]) || !std::isfinite(im.lat[i])) continue;
            const double x = L.x(im.lon[i]), y = L.y(im.lat[i]);
            cx += x, cy += y, ++n;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        if (!n || im.name.empty()) continue;
        cx /= n, cy /= n;
        const double box_w = text_width(im.name, kLabelSize) + 2 * pad;
        for (const auto& spot : kLabelSpots) {
            // The label clear of the axes' ticks: moved into the frame,
            // or past its right edge where the picture has room (a narrow
            // strip's names are wider than it), its centre still on its
            // own footprint.
            double mx = cx + spot[0] * box_w, my = cy + spot[1] * box_h;
            mx = std::min(std::max(mx, L.frame_x + box_w / 2), L.width - 2 - box_w / 2);
            my = std::min(std::max(my, L.frame_y + box_h / 2), L.frame_y + L.frame_h - box_h / 2);
            if (mx < x0 || mx > x1 || my < y0 || my > y1) continue;
            const LabelBox b{mx - box_w / 2, my - box_h / 2, mx + box_w / 2, my + box_h / 2};
            // Some room kept around each name, for the footprints to show.
            const LabelBox room{b.x0 - gap_x, b.y0 - gap_y, b.x1 + gap_x, b.y1 + gap_y};
            if (!placed.free(room)) continue;
            placed.add(room);
            L.labelled.push_back(j);
            L.labels.push_back(b);
            break;
        }
    }
    return L;
}

std::string overview_svg(const std::string& title, const std::vector<OverviewImage>& images,
                         const std::vector<OverviewPoint>& points, const ResidualScale& scale) {
    const OverviewLayout L = overview_layout(title, images, points);
    const double x0 = L.frame_x, y0 = L.frame_y, w = L.frame_w, h = L.frame_h;
    const double lon0 = L.lon0, lon1 = L.lon1, lat0 = L.lat0, lat1 = L.lat1;
    auto X = [&](double lon) { return L.x(lon); };
    auto Y = [&](double lat) { return L.y(lat); };

    std::ostringstream svg;
    open_svg(svg, L.width, L.height, title);
    svg << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << w << "\" height=\"" << h
        << "\" fill=\"none\" stroke=\"#888\"/>\n";
    // Longitude ticks in true degrees: the axis is scaled by `squeeze`.
    // Round steps far enough apart for their labels.
    double lon_step = round_scale_length((lon1 - lon0) / 5);
    while (lon_step * L.squeeze * L.k < kLeastTickGap_x) lon_step = round_scale_length(lon_step * 2.5);
    svg << "<g stroke=\"#888\">";
    for (double v = std::ceil(lon0 / lon_step) * lon_step; v <= lon1 + 1e-12; v += lon_step)
        svg << "<line x1=\"" << X(v) << "\" y1=\"" << y0 + h << "\" x2=\"" << X(v) << "\" y2=\""
            << y0 + h + 5 << "\"/>";
    svg << "</g>\n";
    for (double v = std::ceil(lon0 / lon_step) * lon_step; v <= lon1 + 1e-12; v += lon_step)
        text(svg, X(v), y0 + h + 18, number(v), "middle", 10);
    text(svg, x0 + w / 2, y0 + h + 34, "longitude [deg]", "middle");
    double lat_step = round_scale_length((lat1 - lat0) / 5);
    while (lat_step * L.k < kLeastTickGap_y) lat_step = round_scale_length(lat_step * 2.5);
    for (double v = std::ceil(lat0 / lat_step) * lat_step; v <= lat1 + 1e-12; v += lat_step) {
        svg << "<line x1=\"" << x0 - 5 << "\" y1=\"" << Y(v) << "\" x2=\"" << x0 << "\" y2=\""
            << Y(v) << "\" stroke=\"#888\"/>";
        text(svg, x0 - 8, Y(v) + 3, number(v), "end", 10);
    }
    svg << "<text transform=\"translate(14," << y0 + h / 2
        << ") rotate(-90)\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"12\">"
           "latitude [deg]</text>\n";

    // The footprints in one group; thinner outlines where there are many,
    // so that thousands still show the ground between them.
    const double stroke = std::clamp(8 / std::sqrt(static_cast<double>(std::max<size_t>(1, images.size()))), 0.2, 1.0);
    svg << "<g fill=\"#888\" fill-opacity=\"0.06\" stroke=\"#555\" stroke-width=\"" << stroke << "\">\n";
    for (const OverviewImage& im : images) {
        svg << "<polygon points=\"";
        for (size_t i = 0; i < im.lon.size() && i < im.lat.size(); ++i) {
            if (!std::isfinite(im.lon[i]) || !std::isfinite(im.lat[i])) continue;
            svg << X(im.lon[i]) << ',' << Y(im.lat[i]) << ' ';
        }
        svg << "\"/>\n";
    }
    svg << "</g>\n";
    // On a dense block the tie and check points are dots (their residuals are
    // in the images' cell fields); control points and gross errors keep arrows.
    const bool dense = points.size() > kDensePoints;
    for (const OverviewPoint& p : points) {
        if (!std::isfinite(p.lon + p.lat)) continue;
        if (dense && (p.style == ArrowStyle::tie || p.style == ArrowStyle::check)) {
            svg << "<circle cx=\"" << X(p.lon) << "\" cy=\"" << Y(p.lat) << "\" r=\"0.8\" fill=\""
                << colour(p.style) << "\"/>";
            continue;
        }
        const double dx = std::isfinite(p.ds) ? p.ds * scale.canvas_per_px : 0;
        const double dy = std::isfinite(p.dl) ? p.dl * scale.canvas_per_px : 0;
        arrow(svg, X(p.lon), Y(p.lat), dx, dy, p.style, dense && p.style == ArrowStyle::control);
        if (p.style == ArrowStyle::flagged)
            svg << "<circle cx=\"" << X(p.lon) << "\" cy=\"" << Y(p.lat)
                << "\" r=\"7\" fill=\"none\" stroke=\"" << colour(ArrowStyle::flagged)
                << "\" stroke-width=\"2\"/>\n";
    }
    // The names last, on a light ground, above the points.
    for (size_t i = 0; i < L.labels.size(); ++i) {
        const LabelBox& b = L.labels[i];
        svg << "<rect x=\"" << b.x0 << "\" y=\"" << b.y0 << "\" width=\"" << b.x1 - b.x0
            << "\" height=\"" << b.y1 - b.y0 << "\" fill=\"white\" fill-opacity=\"0.7\"/>";
        text(svg, (b.x0 + b.x1) / 2, b.y1 - 2 - 0.3 * kLabelSize, images[L.labelled[i]].name,
             "middle", static_cast<int>(kLabelSize));
    }
    if (L.labels.size() < images.size())
        text(svg, x0, y0 - 8,
             "names of " + std::to_string(L.labels.size()) + " of " + std::to_string(images.size()) +
                 " images (the others would overlap)",
             "start", 10);
    legend(svg, x0, y0 + h + 60, scale, kOverviewNote);
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace vtool
