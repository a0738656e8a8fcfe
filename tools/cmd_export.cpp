// vorrask export: a model written for other tools, its correction folded in.
#include <filesystem>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "rpc_export.h"
#include "rpc_inputs.h"

namespace vtool {

namespace {
// Reads one model and writes it in another layout, by default with its image-space correction
// folded into the coefficients. run_export settles the options first, then reads the model, then
// compares the output name with each file the model came from, and writes last. That order
// matters: the list of source files is known once the model is read, and the comparison has to be
// over before export_model opens the output.
const char kHelp[] =
    "usage: vorrask export RPC --format rpc-txt|rpb|vorrask --out FILE\n"
    "                      [--input-format NAME] [--keep-correction]\n"
    "\n"
    "Writes the model of RPC (any container vorrask reads, detected from the\n"
    "content) to FILE, its image-space correction folded into the plain RPC00B\n"
    "coefficients, so that tools that know no correction section (gdalwarp -rpc,\n"
    "gdaltransform -rpc) use the corrected model. A shift, and an affine\n"
    "correction over equal line and sample denominators, fold exactly; otherwise\n"
    "the numerators are refitted over the validity volume. The fold's largest\n"
    "and rms error (pixels) go to standard error; every number is written in\n"
    "full precision.\n"
    "\n"
    "  --format F           rpc-txt  GDAL's _RPC.TXT layout (name the file\n"
    "                                IMAGE_RPC.TXT beside IMAGE.tif for GDAL)\n"
    "                       rpb      DigitalGlobe .RPB (IMAGE.RPB)\n"
    "                       vorrask  the project's own layout\n"
    "  --out FILE           the file to write; never a file the model was read\n"
    "                       from\n"
    "  --input-format NAME  read RPC as NAME (vorrask, rpc-txt, rpb, dg-xml,\n"
    "                       dimap-v2, dimap-v3, gdal; default: detected)\n"
    "  --keep-correction    with --format vorrask: keep the correction section\n"
    "                       instead of folding it\n";

// Whether two names denote one file (links and hard links included).
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Compares the files themselves, so a symbolic or hard link to the input is recognised under
    // another name. When the output does not exist yet this is false and the names decide.
    if (std::filesystem::equivalent(a, b, ec)) return true;
    // Purely textual: "a/../x.rpb" and "x.rpb" become the same absolute path without the file
    // having to exist. Links are not followed here, which is why equivalent() is tried first.
    const auto abs_a = std::filesystem::absolute(a, ec).lexically_normal();
    const auto abs_b = std::filesystem::absolute(b, ec).lexically_normal();
    return !ec && abs_a == abs_b;
}

}  // namespace

int run_export(const Arguments& argv) {
    const Args args(argv, {{"format", "out", "input-format"}, {"keep-correction"}});
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (args.positional().size() != 1) throw UsageError("expected one RPC file");
    const vorrask::RpcFormat format = export_format("format", args.get("format"), true);
    const std::string out = args.get("out");
    const bool keep = args.has("keep-correction");
    // The other layouts have no place for a correction, so keeping one there would lose it without
    // a word.
    if (keep && format != vorrask::RpcFormat::Vorrask)
        throw UsageError("--keep-correction: only the vorrask layout carries a correction");
    const vorrask::ReadOptions options = read_options(args, "input-format");

    const std::string input = args.positional()[0];
    const vorrask::RpcModel model = read_model(input, options);
    // A model can come from more than one file, so every source is compared and not just the name
    // on the command line. The message tells the two cases apart.
    for (const std::string& f : model_files(model))
        if (same_file(out, f))
            throw UsageError("--out " + out + " is " +
                             (f == input ? std::string("the input") : "a file the input was read from (" + f + ")") +
                             "; export never overwrites its input");
    const vorrask::FoldReport report = export_model(model, out, format, keep);
    // Goes to standard error along with the fold's errors. With the correction kept nothing was
    // folded, so the report is left out and a fixed text is printed.
    std::cerr << "vorrask export: "
              << (keep ? out + ": correction kept" : fold_summary(out, model, report)) << '\n';
    return kExitOk;
}

}  // namespace vtool
