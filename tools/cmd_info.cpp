// vorrask info: what was read from an RPC file, the way gdalinfo shows a
// raster's RPC metadata.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <vorrask/footprint.hpp>
#include <vorrask/view.hpp>

#include "cli.h"
#include "commands.h"
#include "rpc_inputs.h"
#include "standard_output.h"

namespace vtool {

namespace {
// Prints what was read from one RPC file as text for people and for tools that look for KEY=value
// lines. run_info reads the model, report() lays out its fields along with any domains and
// correction it has, and angles_report() adds the viewing directions when --angles is given. The
// numbers go through num(), in full precision, except in the angle lines, which use fixed
// decimals. The model is not changed on the way: the pixel convention text describes a shift that
// reading has already applied.
const char kHelp[] =
    "usage: vorrask info RPC [--angles] [--format NAME]\n"
    "\n"
    "Prints what vorrask reads from RPC (any container, detected from the\n"
    "content): the container, its pixel convention, the offsets and scales, the\n"
    "coefficients, the validity box, the image domain, ERR_BIAS and ERR_RAND and\n"
    "the image-space correction. The RPC fields are printed as KEY=value lines\n"
    "in full precision, as gdalinfo prints a raster's RPC metadata, in Vorrask's\n"
    "pixel convention (0-based, integer coordinates at pixel centres). A sign\n"
    "that the file is damaged though it reads (a last line without a line end,\n"
    "where a file cut short may have lost digits) is shown as a warning.\n"
    "\n"
    "  --angles   also the view from the ground towards the sensor at the image\n"
    "             box's centre and corners, located at HEIGHT_OFF: zenith (degrees\n"
    "             from the vertical) and azimuth (degrees clockwise from north),\n"
    "             from the rays the model defines\n"
    "\n";

// How the container counts pixels, and what reading did about it.
const char* pixel_convention(vorrask::RpcFormat format) {
    // Text alone; nothing is shifted here. A new format whose offsets are changed on reading needs
    // its own case, or the default would claim that they stand as in the file. For dimap-v2, a
    // LINE_OFF of 5000 in the file is shown as 4999.
    switch (format) {
        case vorrask::RpcFormat::DimapV2:
            return "the file counts pixels from 1 (centre of the first pixel = 1); LINE_OFF and "
                   "SAMP_OFF were reduced by 1";
        case vorrask::RpcFormat::DimapV3:
            return "the file's offsets count from its validity domain's FIRST_COL/FIRST_ROW; they "
                   "were reduced by those";
        case vorrask::RpcFormat::GdalRaster:
            return "as GDAL's RPC metadata holds it: 0-based, integer = pixel centre";
        default:
            return "as in the file: 0-based, integer = pixel centre";
    }
}

// The -1 stands in place of a number of decimals and asks for full precision, so that a value
// copied from the report is not a rounded one.
std::string num(double v) { return format_number(v, -1); }

// Reads exactly 20 values, the number of terms in each RPC polynomial, so c must point to at least
// that many. The blank goes before every value but the first, which leaves none at the end of the
// line.
std::string list(const double* c) {
    std::string s;
    for (int k = 0; k < 20; ++k) s += (k ? " " : "") + num(c[k]);
    return s;
}

// NaN marks a value the file did not give; it is put in words so that it is not mistaken for a
// number or for an error of 0.
std::string optional(double v, const char* unit) {
    return std::isnan(v) ? std::string("not given") : num(v) + " " + unit;
}

// Builds the whole text before anything is printed. The metadata lines keep the key names and the
// order that gdalinfo uses, so take care when renaming or moving them; the optional parts follow
// and appear when the model has them.
std::string report(const vorrask::RpcModel& m) {
    const _rpc_2& r = m.rpc;
    std::ostringstream o;
    o << "RPC file: " << m.source << '\n'
      << "Format: " << vorrask::format_name(m.format) << '\n';
    if (!m.note.empty()) o << "Note: " << m.note << '\n';
    if (!m.warning.empty()) o << "Warning: " << m.warning << '\n';
    o << "Pixel convention: " << pixel_convention(m.format) << ".\n"
      << "  Shown in Vorrask's: 0-based, integer = pixel centre. GDAL's transformer\n"
      << "  (gdaltransform/gdalwarp -rpc) reports pixel corners: 0.5 more.\n"
      << "RPC Metadata:\n"
      << "  ERR_BIAS=" << optional(m.err_bias, "m") << '\n'
      << "  ERR_RAND=" << optional(m.err_rand, "m") << '\n'
      << "  HEIGHT_OFF=" << num(r.HEIGHT_OFF) << '\n'
      << "  HEIGHT_SCALE=" << num(r.HEIGHT_SCALE) << '\n'
      << "  LAT_OFF=" << num(r.LAT_OFF) << '\n'
      << "  LAT_SCALE=" << num(r.LAT_SCALE) << '\n'
      << "  LINE_DEN_COEFF=" << list(r.LINE_DEN_COEFF) << '\n'
      << "  LINE_NUM_COEFF=" << list(r.LINE_NUM_COEFF) << '\n'
      << "  LINE_OFF=" << num(r.LINE_OFF) << '\n'
      << "  LINE_SCALE=" << num(r.LINE_SCALE) << '\n'
      << "  LONG_OFF=" << num(r.LONG_OFF) << '\n'
      << "  LONG_SCALE=" << num(r.LONG_SCALE) << '\n'
      << "  SAMP_DEN_COEFF=" << list(r.SAMP_DEN_COEFF) << '\n'
      << "  SAMP_NUM_COEFF=" << list(r.SAMP_NUM_COEFF) << '\n'
      << "  SAMP_OFF=" << num(r.SAMP_OFF) << '\n'
      << "  SAMP_SCALE=" << num(r.SAMP_SCALE) << '\n';

    // The absolute value keeps the lower bound first whatever the sign of the scale: an offset of
    // 100 with a scale of -5 gives 95 .. 105, where the plain difference would give 105 .. 95.
    o << "Validity box (offsets -/+ scales): lon " << num(r.LONG_OFF - std::fabs(r.LONG_SCALE))
      << " .. " << num(r.LONG_OFF + std::fabs(r.LONG_SCALE)) << ", lat "
      << num(r.LAT_OFF - std::fabs(r.LAT_SCALE)) << " .. "
      << num(r.LAT_OFF + std::fabs(r.LAT_SCALE)) << ", h "
      << num(r.HEIGHT_OFF - std::fabs(r.HEIGHT_SCALE)) << " .. "
      << num(r.HEIGHT_OFF + std::fabs(r.HEIGHT_SCALE)) << " m\n";
    if (m.has_ground_domain) {
        const vorrask::GroundDomain& g = m.ground_domain;
        o << "Ground domain (declared): lon " << num(g.min_lon) << " .. " << num(g.max_lon)
          << ", lat " << num(g.min_lat) << " .. " << num(g.max_lat);
        // The heights of a declared domain are optional and NaN when absent. One known bound is
        // enough for both to be printed.
        if (!std::isnan(g.min_h) || !std::isnan(g.max_h))
            o << ", h " << num(g.min_h) << " .. " << num(g.max_h) << " m";
        o << '\n';
    }
    if (m.has_image_domain) {
        const vorrask::ImageDomain& d = m.image_domain;
        o << "Image domain: samples " << num(d.first_col) << " .. " << num(d.last_col)
          << ", lines " << num(d.first_row) << " .. " << num(d.last_row) << '\n';
    }
    if (m.has_image_to_ground) o << "Image-to-ground model: present\n";
    // CLL and CSS are stored as differences from 1, so all six at 0 is the identity: sample = s
    // and line = l. The test is exact on purpose, as even a CLS of 1e-6 moves a point by 0.02 px
    // across 20000 samples and deserves to be shown.
    if (r.CL0 == 0 && r.CLS == 0 && r.CLL == 0 && r.CS0 == 0 && r.CSS == 0 && r.CSL == 0) {
        o << "Correction: none\n";
    } else {
        o << "Correction (sample = CS0 + (1+CSS) s + CSL l, line = CL0 + CLS s + (1+CLL) l):\n"
          << "  CL0=" << num(r.CL0) << " CLS=" << num(r.CLS) << " CLL=" << num(r.CLL) << '\n'
          << "  CS0=" << num(r.CS0) << " CSS=" << num(r.CSS) << " CSL=" << num(r.CSL) << '\n';
    }
    return o.str();
}

// The view at the image box's centre and corners, on the ground at
// HEIGHT_OFF.
std::string angles_report(const vorrask::RpcModel& m) {
    // The box is the image domain the file declares, or else the offsets plus and minus the
    // scales, so the points below exist for a file without a declared domain too.
    const vorrask::ImageDomain b = vorrask::image_box(m);
    const double h = m.rpc.HEIGHT_OFF;
    // The centre is the mean of the first and last indices: columns 0 to 999 give 499.5, which
    // falls between two pixels and is right in a convention where integers are pixel centres. The
    // corners follow in order around the box.
    const struct {
        const char* name;
        double col, row;
    } points[] = {{"centre", (b.first_col + b.last_col) / 2, (b.first_row + b.last_row) / 2},
                  {"first row, first column", b.first_col, b.first_row},
                  {"first row, last column", b.last_col, b.first_row},
                  {"last row, last column", b.last_col, b.last_row},
                  {"last row, first column", b.first_col, b.last_row}};
    std::ostringstream o;
    o << "View towards the sensor (image points on the ground at HEIGHT_OFF = " << num(h)
      << " m; zenith from the vertical, azimuth clockwise from north, degrees):\n";
    CLASS_RFM rfm;
    for (const auto& p : points) {
        // Start as NaN so that a point the intersection leaves unset shows up as nan in the report
        // and not as a believable 0, 0.
        double lon = NAN, lat = NAN;
        // Takes the pixel and the height and gives the ground position, which view_angles needs
        // next; the angles therefore belong to the point on the ground at that height.
        rfm.SingleRayIntersectionRMF(m.rpc, p.col, p.row, &lon, &lat, h);
        const vorrask::ViewAngles v = vorrask::view_angles(m.rpc, lon, lat, h);
        char line[256];
        // The strings made by num() are temporaries that live until the end of this statement, so
        // their c_str() pointers hold during the call but must not be stored for later use.
        std::snprintf(line, sizeof(line),
                      "  %-24s pixel (%s, %s), lon %.6f, lat %.6f: zenith %.3f, azimuth %.3f\n",
                      p.name, num(p.col).c_str(), num(p.row).c_str(), lon, lat, v.zenith,
                      v.azimuth);
        o << line;
    }
    return o.str();
}

}  // namespace

// Takes exactly one file, and reads it completely before printing, so a file that cannot be read
// produces an error and no partial report.
int run_info(const Arguments& argv) {
    const Args args(argv, {{kFormatOption}, {"angles"}});
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    if (args.positional().size() != 1) throw UsageError("expected one RPC file");
    const vorrask::RpcModel model = read_model(args.positional()[0], read_options(args));
    std::cout << report(model);
    // The angles are worked out after the main report has been sent, so an exception there does
    // not take back what was already printed.
    if (args.has("angles")) std::cout << angles_report(model);
    finish_standard_output("the report");
    return kExitOk;
}

}  // namespace vtool
