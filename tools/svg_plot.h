// Residual plots of a block adjustment as SVG pictures.
//   - One picture per image: the image frame with axes in pixels, every
//     measurement as a dot with its residual drawn as an exaggerated arrow.
//     All images of a block share one exaggeration and one scale bar, so
//     that arrows compare across pictures. Above kDensePoints measurements
//     an image would be a carpet of arrows: its tie and check residuals are
//     then averaged per grid cell and drawn as a vector field coloured by
//     the cell's rms; control points and gross errors keep single arrows.
//   - One overview of the block on the ground: image footprints, their
//     names (thinned where they would overlap), points coloured by kind,
//     each point's mean residual, gross errors marked.
#ifndef VORRASK_TOOLS_SVG_PLOT_H
#define VORRASK_TOOLS_SVG_PLOT_H

#include <cstddef>
#include <string>
#include <vector>

namespace vtool {

enum class ArrowStyle { control, tie, check, flagged };

struct ResidualArrow {
    double sample = 0, line = 0;  // where the point was measured, pixels
    double ds = 0, dl = 0;        // measured minus predicted, pixels
    ArrowStyle style = ArrowStyle::tie;
};

struct ImageFrame {
    double samples = 0, lines = 0;  // image size in pixels
};

// Measurements per image above which tie and check residuals are averaged
// per grid cell.
constexpr std::size_t kDensePoints = 400;

// How residual pixels become arrow lengths on the canvas, shared by every
// picture of a block.
struct ResidualScale {
    double canvas_per_px = 1;  // arrow length on the canvas per pixel of residual
    double bar_px = 1;         // the scale bar's length, a round number of pixels
    // The same for the cell means of dense images, which are far shorter
    // than single residuals.
    double field_canvas_per_px = 1;
    double field_bar_px = 1;
};

// The scale at which the largest residual among all arrows (and the largest
// cell mean among the dense images) gets a fixed canvas length. frames[j]
// is the frame of images[j].
ResidualScale residual_scale(const std::vector<std::vector<ResidualArrow>>& images,
                             const std::vector<ImageFrame>& frames);

std::string residual_svg(const std::string& title, const ImageFrame& frame,
                         const std::vector<ResidualArrow>& arrows, const ResidualScale& scale);

// The same with the picture's own scale (a single image).
std::string residual_svg(const std::string& title, const ImageFrame& frame,
                         const std::vector<ResidualArrow>& arrows);

// The block on the ground.
struct OverviewImage {
    std::string name;
    std::vector<double> lon, lat;  // footprint outline, degrees
};
struct OverviewPoint {
    double lon = 0, lat = 0;  // degrees
    double ds = 0, dl = 0;    // mean residual over the point's images, pixels
    ArrowStyle style = ArrowStyle::tie;
};
std::string overview_svg(const std::string& title, const std::vector<OverviewImage>& images,
                         const std::vector<OverviewPoint>& points, const ResidualScale& scale);

// A label's box on the canvas, pixels (y down).
struct LabelBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Where overview_svg puts things, canvas pixels. Every image's name goes
// near its footprint's centre where it overlaps no other name and keeps
// clear of the axes (inside the frame, or past its right edge where the
// picture is wider); names that find no such place are left out (the
// picture says how many), their footprints still drawn. Text widths are
// taken generously (0.6 font sizes a character), as the picture cannot
// measure them.
struct OverviewLayout {
    double width = 0, height = 0;  // the picture, its viewBox from (0, 0)
    double frame_x = 0, frame_y = 0, frame_w = 0, frame_h = 0;  // the map
    double lon0 = 0, lon1 = 0, lat0 = 0, lat1 = 0;  // the ground the map spans, degrees
    double squeeze = 1;  // cos of the mean latitude: east-west degrees shortened
    double k = 1;        // canvas pixels per degree of latitude
    std::vector<std::size_t> labelled;  // the images whose names are drawn
    std::vector<LabelBox> labels;       // their boxes, in the same order
    double x(double lon) const;         // canvas position of a longitude
    double y(double lat) const;         // and of a latitude
};
OverviewLayout overview_layout(const std::string& title, const std::vector<OverviewImage>& images,
                               const std::vector<OverviewPoint>& points);

// The round length (1, 2 or 5 times a power of ten) nearest below `value`.
double round_scale_length(double value);

}  // namespace vtool

#endif
