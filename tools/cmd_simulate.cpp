// vorrask simulate: a realistic synthetic block.
#include <iostream>
#include <limits>

#include "cli.h"
#include "commands.h"
#include "output_dir.h"
#include "simulator.h"
#include "standard_output.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask simulate --images N --points P --seed S --out DIR [--noise PX]\n"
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
    "  --out DIR    output directory\n";

constexpr long kMinImages = 2, kMaxImages = 16;
constexpr long kMinPoints = 10, kMaxPoints = 100000;
}  // namespace

int run_simulate(const Arguments& argv) {
    const Args args(argv, {{"images", "points", "seed", "noise", "out"}, {}});
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (!args.positional().empty())
        throw UsageError("unexpected argument \"" + args.positional()[0] + "\"");
    vorrask_sim::SimulationOptions options;
    options.images = static_cast<int>(args.get_int("images", 3, kMinImages, kMaxImages));
    options.points = static_cast<int>(args.get_int("points", 300, kMinPoints, kMaxPoints));
    options.seed = static_cast<std::uint64_t>(
        args.get_int("seed", 1, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
    options.noise_px = args.get_double("noise", 0.3);
    if (!(options.noise_px >= 0) || options.noise_px > 100)
        throw UsageError("--noise: expected pixels from 0 to 100");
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
