/*
 * Turns lines of coordinates into image or ground points through one RPC model, in the direction
 * the command names. The options are parsed and checked first, then the RPC record is read and the
 * input opened, and all of it is gathered into one PipelineSpec whose map function handles a chunk
 * of points at a time. run_text_pipeline drives that function and hands back totals, which become
 * warnings on standard error. With a DEM, a different map function and a different report take
 * over.
 */
#include "rpc_pipeline.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include <vorrask/batch.hpp>
#include <vorrask/coords.hpp>
#include <vorrask/rpc_model.hpp>

#include "cli.h"
#include "dem_locate.h"
#include "rpc_inputs.h"
#include "text_pipeline.h"
#include "thread_option.h"

namespace vtool {

namespace {

using vorrask::kGdalPixelOffset;

// Beyond (1 + margin) scales from the offset; NaN counts as outside.
bool outside(double value, double offset, double scale) {
    // Written as a negated <= because a comparison with NaN is false. The absolute value of the
    // scale makes a negative one span the same range. With offset 500 and scale 100, 609 is inside
    // and 611 is outside.
    return !(std::fabs(value - offset) <= (1.0 + kValidityMargin) * std::fabs(scale));
}

// True when image coordinates are in the gdal convention; rpc is the default, and another word is
// a usage error, not a silent fallback.
bool gdal_pixels(const Args& args) {
    const std::string pixel = args.get("pixel", "rpc");
    if (pixel == "rpc") return false;
    if (pixel == "gdal") return true;
    throw UsageError("--pixel \"" + pixel + "\": expected rpc or gdal");
}

// The counts a user should hear of, on standard error.
void report(const PipelineTotals& totals, RpcDirection direction) {
    warn_impossible(totals, std::string("ground points ") + kImpossibleLatitudes);
    if (totals.outside > 0)
        std::cerr << "vorrask: warning: " << totals.outside << " of " << totals.points
                  << (direction == RpcDirection::Project
                          ? " ground points lie outside the RPC's validity volume"
                          : " image points lie outside the image or the heights outside the "
                            "RPC's validity volume")
                  << " (offset +- " << 1.0 + kValidityMargin
                  << " scale): their results are extrapolations\n";
    // Impossible ground points are written as NaN too, so they are taken off here to avoid a
    // second warning for the same points: with 5 results not finite and 2 of them impossible, this
    // one speaks of 3.
    if (totals.not_finite > totals.impossible)
        std::cerr << "vorrask: warning: " << totals.not_finite - totals.impossible << " of "
                  << totals.points << " results are not finite numbers (written as "
                  << (totals.not_finite_written == std::string("nan") ? "nan or inf"
                                                                      : totals.not_finite_written)
                  << ")\n";
}

}  // namespace

int run_rpc_pipeline(const Arguments& argv, const RpcCommand& command) {
    const Args args(argv, {{"in", "height", "precision", "threads", "pixel", "dem", "geoid-offset",
                            kFormatOption, kColumnsOption},
                           {"quiet", "line-buffered", kCsvOption, kGeoJsonOption}});
    // Comes before the count of positional arguments, so that --help works without an RPC file.
    if (args.help()) {
        std::cout << command.help << kFormatHelp;
        return kExitOk;
    }
    if (args.positional().size() != 1) throw UsageError("expected one RPC file");
    const bool project = command.direction == RpcDirection::Project;
    // The second argument is the reason GeoJSON does not suit the output; locate has none and
    // passes null.
    const PointFormat format = point_format_option(
        args, project ? "project writes image points (sample, line), and GeoJSON holds ground "
                        "points"
                      : nullptr);
    const int precision = precision_option(args);
    // Kept apart from the value, since 0 is a height a user may give and is also the fallback when
    // the option is absent.
    const bool has_height = args.has("height");
    const double height = args.get_double("height", 0.0);
    const int threads = thread_option(args);
    const bool gdal = gdal_pixels(args);
    const _rpc_2 rpc = read_rpc_record(args.positional()[0], read_options(args));
    Input in = open_input(args.get("in", ""));

    PipelineSpec spec;
    spec.columns = {{command.input_fields[0], command.input_fields[1], "height"}, 2};
    spec.third_has_default = has_height;
    spec.third_default = height;
    spec.third_hint = ", or give --height";
    // A CSV or GeoJSON ground point has its height: the one it was located at.
    const bool table = format.output != PointOutput::Text;
    // Locate fills a third output, the height, only for table formats; plain text gets two, and
    // the map function must then cope without a third array.
    spec.outputs = table && !project ? 3 : 2;
    spec.format = format;
    spec.output_names = project ? std::vector<std::string>{"sample", "line"}
                                : std::vector<std::string>{"lon", "lat", "h"};
    spec.precision = precision;
    spec.threads = threads;
    spec.output_name = command.output_name;
    spec.line_buffered = line_buffering(args.has("line-buffered"), in);
    spec.progress = progress_name(
        command.direction == RpcDirection::Project ? "project" : "locate", args.has("quiet"));
    // The map functions below capture this, rpc and gdal by reference, so these must live in the
    // function's own scope until run_text_pipeline has returned.
    const vorrask::CoordSystem geographic = vorrask::CoordSystem::wgs84();
    if (command.direction == RpcDirection::Project) {
        spec.map = [&](std::size_t n, const double* lon, const double* lat, const double* h,
                       double* const* out) {
            // The whole chunk goes through the model first; results for impossible ground points
            // are overwritten in the loop below.
            vorrask::project(rpc, n, lon, lat, h, out[0], out[1]);
            MappedCounts counts;
            for (std::size_t i = 0; i < n; ++i) {
                // The continue keeps an impossible point out of the outside count, so that it is
                // not also reported as an extrapolation.
                if (!geographic.in_range(lon[i], lat[i])) {
                    out[0][i] = out[1][i] = std::numeric_limits<double>::quiet_NaN();
                    ++counts.impossible;
                    continue;
                }
                // The || chain yields one bool, so a point that is outside in several coordinates
                // still adds 1.
                counts.outside += outside(lon[i], rpc.LONG_OFF, rpc.LONG_SCALE) ||
                                  outside(lat[i], rpc.LAT_OFF, rpc.LAT_SCALE) ||
                                  outside(h[i], rpc.HEIGHT_OFF, rpc.HEIGHT_SCALE);
                // The model answers in the rpc convention, so the shift is added after it; locate
                // subtracts the same shift before calling the model.
                if (gdal) out[0][i] += kGdalPixelOffset, out[1][i] += kGdalPixelOffset;
            }
            return counts;
        };
    } else {
        spec.map = [&](std::size_t n, const double* sample, const double* line, const double* h,
                       double* const* out) {
            // The input arrays are const, so shifted copies are made. They are declared outside
            // the if because sample and line point into them until the function returns.
            std::vector<double> s, l;
            if (gdal) {
                s.assign(sample, sample + n);
                l.assign(line, line + n);
                for (std::size_t i = 0; i < n; ++i) s[i] -= kGdalPixelOffset, l[i] -= kGdalPixelOffset;
                sample = s.data();
                line = l.data();
            }
            vorrask::locate(rpc, n, sample, line, h, out[0], out[1]);
            // The height output repeats the height each point was located at; the pointer is null
            // when only two outputs are wanted.
            if (out[2] != nullptr) std::copy(h, h + n, out[2]);
            std::size_t away = 0;
            // Tests the shifted coordinates, since SAMP_OFF and LINE_OFF belong to the same
            // convention as the model's input.
            for (std::size_t i = 0; i < n; ++i)
                away += outside(sample[i], rpc.SAMP_OFF, rpc.SAMP_SCALE) ||
                        outside(line[i], rpc.LINE_OFF, rpc.LINE_SCALE) ||
                        outside(h[i], rpc.HEIGHT_OFF, rpc.HEIGHT_SCALE);
            return away;
        };
    }
    std::shared_ptr<DemLocate> dem;
    if (args.has("dem") || args.has("geoid-offset")) {
        // Refuses --dem with project, and --geoid-offset without --dem.
        if (command.direction != RpcDirection::Locate || !args.has("dem"))
            throw UsageError("--dem DEM is an option of locate; --geoid-offset goes with it");
        // Whether the offset was given is passed beside its value, so that an explicit 0 differs
        // from no option.
        dem = open_dem_locate(rpc, args.get("dem", ""), args.has("geoid-offset"),
                              args.get_double("geoid-offset", 0.0));
        // Set whatever the format is, so that text output also carries the height found on the
        // DEM.
        spec.outputs = 3;
        spec.third_has_default = true;  // heights are the DEM's
        ChunkMapping on_dem = dem_locate_mapping(rpc, dem);
        // Replaces the fixed-height function set above. It captures by value because on_dem is
        // local to this block and is gone when the pipeline runs.
        spec.map = [gdal, on_dem](std::size_t n, const double* sample, const double* line,
                                  const double* h, double* const* out) {
            std::vector<double> s(sample, sample + n), l(line, line + n);
            if (gdal)
                for (std::size_t i = 0; i < n; ++i) s[i] -= kGdalPixelOffset, l[i] -= kGdalPixelOffset;
            return on_dem(n, s.data(), l.data(), h, out);
        };
    }
    const PipelineTotals totals = run_text_pipeline(in, spec);
    // A DEM run has its own report, so the validity warnings of report() are not printed for it.
    if (dem) {
        report_dem_locate(*dem, totals.not_finite_written);
        return kExitOk;
    }
    // Points that are extrapolated or not finite only cause warnings; the exit status stays
    // kExitOk.
    report(totals, command.direction);
    return kExitOk;
}

}  // namespace vtool
