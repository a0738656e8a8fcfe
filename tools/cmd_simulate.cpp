// vorrask simulate: a realistic synthetic block.
#include <iostream>
#include <limits>

#include "cli.h"
#include "commands.h"
#include "output_dir.h"
#include "layout.h"
#include "simulator.h"
#include "standard_output.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask simulate --images N --points P --seed S --out DIR [--noise PX]\n"
    "       vorrask simulate --layout grid|strip --images N --measurements-per-image T\n"
    "                        [--control-density D] [--dem-cell M] --seed S --out DIR\n"
    "\n"
    "Writes a synthetic block into DIR: image<i>.rpc (third-order RPCs fitted to\n"
    "pushbroom cameras 500-700 km up, 0.5-1 m ground sample distance, 20000 x\n"
    "20000 pixels, view angles that differ between images), block.csv (control,\n"
    "check and tie points on a smooth terrain, measured in the images that see\n"
    "them, with a per-image affine bias and Gaussian noise; tie points start\n"
    "from perturbed coordinates) and truth.csv (injected corrections, fit\n"
    "errors on an independent check grid, true coordinates). The same seed\n"
    "gives the same block.\n"
    "\n"
    "  --images N   2..16 images (default 3)\n"
    "  --points P   10..100000 points (default 300)\n"
    "  --seed S     any whole number (default 1)\n"
    "  --noise PX   measurement noise, pixels (default 0.3)\n"
    "  --out DIR    output directory\n"
    "\n"
    "With --layout, a large block: N images (2..100000) in a grid or in strips\n"
    "(north-south passes of up to 64 images side by side, 20 % side overlap), T\n"
    "measurements per image (1..100000, about), each point seen in 3 to 8\n"
    "images as real coverage gives. A few camera geometries (up to 8 view\n"
    "directions, neighbours looking forward and backward) are fitted an RPC\n"
    "each; every image takes one and shifts the RPC's latitude and longitude\n"
    "offsets to its place, and that shifted RPC is its true model. Biases are\n"
    "drawn from a normal distribution (shifts sigma 10 px, linear terms 3e-5),\n"
    "what the default priors of vorrask adjust assume.\n"
    "  --control-density D  control points per image (default 0.5; 0: none);\n"
    "               check points half as many\n"
    "  --dem-cell M  also write dem.asc, the terrain on a grid of about M metres\n"
    "               (an ESRI ASCII grid GDAL reads, for --dem of vorrask adjust)\n";

// Limits of the form without --layout; only kMinImages is shared with the large blocks, whose own
// upper bounds follow below.
constexpr long kMinImages = 2, kMaxImages = 16;
constexpr long kMinPoints = 10, kMaxPoints = 100000;
constexpr long kMaxLayoutImages = 100000, kMaxPerImage = 100000;

// The options every simulation takes.
std::uint64_t seed_option(const Args& args) {
    // The whole range of long is allowed, negatives included. The cast wraps modulo 2^64, so -1
    // becomes 18446744073709551615 and different seeds stay different.
    return static_cast<std::uint64_t>(
        args.get_int("seed", 1, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
}

double noise_option(const Args& args) {
    const double noise_px = args.get_double("noise", 0.3);
    // Written as !(x >= 0) rather than x < 0 so that a NaN, which fails every comparison, is
    // refused as well; infinity falls to the upper bound.
    if (!(noise_px >= 0) || noise_px > 100) throw UsageError("--noise: expected pixels from 0 to 100");
    return noise_px;
}

// Runs the large-block form. The options are read and checked before the output directory is
// staged and the simulation starts, so a wrong option costs no computing. The caller has already
// made sure that --layout was given.
int run_layout(const Args& args) {
    vorrask_sim::LayoutOptions options;
    const std::string layout = args.get("layout");
    if (layout == "grid") options.layout = vorrask_sim::Layout::Grid;
    else if (layout == "strip") options.layout = vorrask_sim::Layout::Strip;
    else throw UsageError("--layout \"" + layout + "\": expected grid or strip");
    // Here the number of points follows from the images and the measurements per image, so
    // --points is refused rather than silently ignored. Further options that clash with --layout
    // can join the list.
    for (const char* other : {"points"})
        if (args.has(other)) throw UsageError(std::string("--") + other + " does not go with --layout");
    // The limits are applied while the value is still a long; 100000 fits an int, so the cast
    // loses nothing. The default is 64 images, against 3 without --layout.
    options.images = static_cast<int>(args.get_int("images", 64, kMinImages, kMaxLayoutImages));
    options.measurements_per_image =
        static_cast<int>(args.get_int("measurements-per-image", 1000, 1, kMaxPerImage));
    // The default is the one LayoutOptions already holds, so it is set in one place and this line
    // leaves it unchanged when the option is absent.
    options.control_density = args.get_double("control-density", options.control_density);
    if (!(options.control_density >= 0) || options.control_density > 1000)
        throw UsageError("--control-density: expected control points per image from 0 to 1000");
    options.dem_cell_m = args.get_double("dem-cell", 0);
    // The default of 0 lies outside the accepted range, so the range is checked only when the
    // option was given. An explicit --dem-cell 0 is therefore an error, while leaving the option
    // out is not.
    if (args.has("dem-cell") && !(options.dem_cell_m >= 1 && options.dem_cell_m <= 1e5))
        throw UsageError("--dem-cell: expected metres from 1 to 100000");
    options.seed = seed_option(args);
    options.noise_px = noise_option(args);
    // Files are written under out.path(), while the summary names out.target(). An exception from
    // the simulation or the writing skips commit(), so commit() must stay after the last file is
    // written.
    StagedDir out(args.get("out"), "simulate");
    const vorrask_sim::Simulation sim = vorrask_sim::simulate_layout(options);
    vorrask_sim::write_simulation(out.path(), sim);
    out.commit();
    // One line per image would bury the totals of a large block.
    std::cout << vorrask_sim::simulation_totals(sim) << "wrote " << out.target()
              << ": image<i>.rpc, block.csv, truth.csv" << (sim.dem.columns ? ", dem.asc" : "")
              << "\n";
    // Comes after the last output and after the commit, so trouble with standard output arises
    // only once the block has been committed.
    finish_standard_output("the summary");
    return kExitOk;
}

}  // namespace

// Parses the arguments once for both forms, then either branches to run_layout or runs the small
// block here, with the same sequence of stage, simulate, write, commit and report.
int run_simulate(const Arguments& argv) {
    // The form is not yet known at this point, so the list holds the options of both; a new option
    // of either form has to be added here before it can be read below.
    const Args args(argv, {{"images", "points", "seed", "noise", "out", "layout",
                            "measurements-per-image", "control-density", "dem-cell"},
                           {}});
    // Tested before the other checks, so --help together with a stray argument or a bad number
    // still prints the help and succeeds.
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (!args.positional().empty())
        throw UsageError("unexpected argument \"" + args.positional()[0] + "\"");
    // Has to branch before --images is read, because the limits differ: 64 images lie within
    // 2..100000 for a layout but outside the 2..16 used below.
    if (args.has("layout")) return run_layout(args);
    vorrask_sim::SimulationOptions options;
    options.images = static_cast<int>(args.get_int("images", 3, kMinImages, kMaxImages));
    options.points = static_cast<int>(args.get_int("points", 300, kMinPoints, kMaxPoints));
    options.seed = seed_option(args);
    options.noise_px = noise_option(args);
    StagedDir out(args.get("out"), "simulate");
    const vorrask_sim::Simulation sim = vorrask_sim::simulate(options);
    vorrask_sim::write_simulation(out.path(), sim);
    out.commit();
    std::cout << vorrask_sim::simulation_summary(sim) << "wrote " << out.target()
              << ": image<i>.rpc, block.csv, truth.csv\n";
    finish_standard_output("the summary");
    return kExitOk;
}

}  // namespace vtool
