// One image's residual vectors as an SVG picture: the image frame, every
// measurement as a dot with its residual drawn as an exaggerated arrow, and
// a scale bar that says how many pixels of residual an arrow length means.
#ifndef VORRASK_TOOLS_SVG_PLOT_H
#define VORRASK_TOOLS_SVG_PLOT_H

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

std::string residual_svg(const std::string& title, const ImageFrame& frame,
                         const std::vector<ResidualArrow>& arrows);

// The round length (1, 2 or 5 times a power of ten) nearest below `value`.
double round_scale_length(double value);

}  // namespace vtool

#endif
