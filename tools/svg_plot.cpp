#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace vtool {

namespace {
constexpr double kPlotWidth = 800;    // canvas pixels for the image's width
constexpr double kMargin = 40;        // around the image frame
constexpr double kTitleHeight = 30;   // above the frame
constexpr double kLegendHeight = 60;  // below the frame
constexpr double kLongestArrow = 50;  // canvas pixels of the largest residual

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
}  // namespace

double round_scale_length(double value) {
    if (!(value > 0) || !std::isfinite(value)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * decade <= value) return m * decade;
    return decade;
}

std::string residual_svg(const std::string& title, const ImageFrame& frame,
                         const std::vector<ResidualArrow>& arrows) {
    const double samples = frame.samples > 0 ? frame.samples : 1;
    const double lines = frame.lines > 0 ? frame.lines : 1;
    const double k = kPlotWidth / samples;  // canvas pixels per image pixel
    const double plot_h = lines * k;
    const double width = kPlotWidth + 2 * kMargin;
    const double height = kTitleHeight + plot_h + kLegendHeight + 2 * kMargin;
    double largest = 0;
    for (const ResidualArrow& a : arrows)
        if (std::isfinite(a.ds) && std::isfinite(a.dl)) largest = std::max(largest, std::hypot(a.ds, a.dl));
    // Arrow canvas length per pixel of residual: the largest one gets
    // kLongestArrow; the scale bar shows a round length of it.
    const double exaggeration = largest > 0 ? kLongestArrow / largest : 1;
    const double bar = round_scale_length(largest > 0 ? largest : 1);

    std::ostringstream svg;
    svg.precision(6);
    const double x0 = kMargin, y0 = kMargin + kTitleHeight;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
        << height << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << x0 << "\" y=\"" << kMargin + 10
        << "\" font-family=\"sans-serif\" font-size=\"16\">" << escape(title) << "</text>\n"
        << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << kPlotWidth << "\" height=\""
        << plot_h << "\" fill=\"none\" stroke=\"#888\"/>\n"
        << "<defs>";
    // One arrow head per colour: not every viewer fills with the line's.
    for (ArrowStyle style : kStyles)
        svg << "<marker id=\"tip" << static_cast<int>(style)
            << "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"5\" "
               "markerHeight=\"5\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\""
            << colour(style) << "\"/></marker>";
    svg << "</defs>\n";
    for (const ResidualArrow& a : arrows) {
        if (!std::isfinite(a.sample + a.line + a.ds + a.dl)) continue;
        const double x = x0 + a.sample * k, y = y0 + a.line * k;
        const char* c = colour(a.style);
        svg << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"1.8\" fill=\"" << c << "\"/>"
            << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + a.ds * exaggeration
            << "\" y2=\"" << y + a.dl * exaggeration << "\" stroke=\"" << c
            << "\" stroke-width=\"1.2\" marker-end=\"url(#tip" << static_cast<int>(a.style)
            << ")\"/>\n";
    }
    const double ly = y0 + plot_h + kMargin;
    svg << "<line x1=\"" << x0 << "\" y1=\"" << ly << "\" x2=\"" << x0 + bar * exaggeration
        << "\" y2=\"" << ly << "\" stroke=\"black\" stroke-width=\"3\"/>\n"
        << "<text x=\"" << x0 << "\" y=\"" << ly + 18
        << "\" font-family=\"sans-serif\" font-size=\"12\">residual " << bar
        << " px (image frame: " << samples << " x " << lines << " px)</text>\n";
    double lx = x0 + 320;
    for (auto [style, name] : {std::pair{ArrowStyle::control, "control"},
                               {ArrowStyle::tie, "tie"},
                               {ArrowStyle::check, "check"},
                               {ArrowStyle::flagged, "gross error"}}) {
        svg << "<circle cx=\"" << lx << "\" cy=\"" << ly << "\" r=\"4\" fill=\"" << colour(style)
            << "\"/><text x=\"" << lx + 8 << "\" y=\"" << ly + 4
            << "\" font-family=\"sans-serif\" font-size=\"12\">" << name << "</text>\n";
        lx += 100;
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace vtool
