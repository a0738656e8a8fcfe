// The model of an image window: offsets moved, the correction's constants
// taking up what its linear terms make of the move.
#include "vorrask/crop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "vorrask/footprint.hpp"

namespace vorrask {

namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.10g", v);
    return text;
}

}  // namespace

RpcModel crop(const RpcModel& model, double col0, double row0, double width, double height) {
    const std::string what = "crop (" + number(col0) + ", " + number(row0) + ", " +
                             number(width) + " x " + number(height) + ")";
    if (!(std::isfinite(col0) && std::isfinite(row0) && std::isfinite(width) &&
          std::isfinite(height)))
        throw Error(what + ": expected finite numbers");
    if (!(width >= 1 && height >= 1)) throw Error(what + ": expected a window of 1 x 1 or more");
    const ImageDomain box = image_box(model);
    const double last_col = col0 + width - 1, last_row = row0 + height - 1;
    const double first_c = std::max(col0, box.first_col), last_c = std::min(last_col, box.last_col);
    const double first_r = std::max(row0, box.first_row), last_r = std::min(last_row, box.last_row);
    if (!(first_c <= last_c && first_r <= last_r))
        throw Error(what + ": the window lies outside the image box (" + number(box.first_col) +
                    ", " + number(box.first_row) + ") to (" + number(box.last_col) + ", " +
                    number(box.last_row) + ")");

    RpcModel m = model;
    _rpc_2& r = m.rpc;
    // sample = CS0 + (1 + CSS) s + CSL l and line = CL0 + CLS s + (1 + CLL) l
    // with s, l the model's pixels: moving the offsets moves s and l by
    // (col0, row0); the constants take up the correction's share, so that
    // both outputs move by exactly that.
    r.SAMP_OFF -= col0;
    r.LINE_OFF -= row0;
    r.CS0 += r.CSS * col0 + r.CSL * row0;
    r.CL0 += r.CLS * col0 + r.CLL * row0;
    if (m.has_image_to_ground) {
        m.image_to_ground.col_off -= col0;
        m.image_to_ground.row_off -= row0;
    }
    m.has_image_domain = true;
    m.image_domain = {first_c - col0, first_r - row0, last_c - col0, last_r - row0};
    m.note = model.note.empty() ? what : model.note + "; " + what;
    return m;
}

}  // namespace vorrask
