// vorrask: the command-line face of the library.
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include <vorrask/version.hpp>

#include "cli.h"
#include "commands.h"
#include "rpc_inputs.h"
#include "standard_output.h"
#include "vorrask/config.hpp"

namespace {

// One row of the command table; what run returns becomes the exit status of the program.
struct Command {
    const char* name;
    int (*run)(const vtool::Arguments&);
    const char* summary;
};

// The help text, the list shown when no command is given and the dispatch in main all read this
// table, so a new command needs only a row here. The rows are printed in this order.
const Command kCommands[] = {
    {"project", vtool::run_project, "ground points (lon lat h) to image points (sample line)"},
    {"locate", vtool::run_locate, "image points at a known height to ground points"},
    {"intersect", vtool::run_intersect, "points measured in several images to ground points"},
    {"adjust", vtool::run_adjust, "block adjustment with a shift or affine correction"},
    {"convert", vtool::run_convert, "WGS84, UTM and national grid coordinates"},
    {"simulate", vtool::run_simulate, "write a realistic synthetic block"},
    {"demo", vtool::run_demo, "adjust the sample block and show what was found"},
    {"info", vtool::run_info, "what an RPC file holds (format, offsets, validity, correction)"},
    {"export", vtool::run_export, "an RPC model in another format, its correction folded in"},
    {"footprint", vtool::run_footprint, "the ground each image covers, as GeoJSON"},
    {"match", vtool::run_match, "tie points from images with RPCs, as a block file"},
    {"ortho", vtool::run_ortho, "orthorectify images onto a DEM (tiled GeoTIFF)"},
};

void usage(std::ostream& out) {
    out << "usage: vorrask [--version] [--original-messages] COMMAND [ARGS...]\n"
           "       (vorrask COMMAND --help for details)\n\n";
    for (const Command& c : kCommands) {
        out << "  " << c.name;
        // Pads names to 11 columns: "project" gets four spaces, "intersect" two. A name of 11 or
        // more characters would run into its summary.
        for (size_t i = std::strlen(c.name); i < 11; ++i) out << ' ';
        out << c.summary << '\n';
    }
    out << "\n  --original-messages  show the library's own (Chinese) text beside each message\n"
           "  --version            the version and the optional components built\n";
}

// The tool's and the library's versions, and what this build holds beyond
// the core.
void version(std::ostream& out) {
    out << "vorrask " << VORRASK_TOOL_VERSION << " (library " << vorrask::version_string()
        << ")\n";
#if VORRASK_HAVE_GDAL
    // VORRASK_GDAL_VERSION is used only in this branch, so a build without GDAL need not define
    // it.
    out << "GDAL component: built, with GDAL " << VORRASK_GDAL_VERSION
        << " (raster containers, DEM files)\n";
#else
    out << "GDAL component: not built (raster containers and DEM files unavailable)\n";
#endif
#if VORRASK_HAVE_MATCH
    out << "Matching component: built (vorrask match)\n";
#else
    out << "Matching component: not built (needs OpenCV and GDAL)\n";
#endif
#if VORRASK_HAVE_PYTHON
    out << "Python module: built (import vorrask)\n";
#else
    out << "Python module: not built\n";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    vtool::keep_standard_streams_open();
    // Options of vorrask itself come before the command.
    bool show_original = false;
    int first = 1;
    // Stops at the first word that is not one of these options, leaving --help and the command's
    // own options to the code below. --version ends the run at once, whatever follows it.
    for (; first < argc; ++first) {
        const std::string option = argv[first];
        if (option == "--original-messages")
            show_original = true;
        else if (option == "--version") {
            version(std::cout);
            return vtool::kExitOk;
        } else
            break;
    }
    // Drops the options read so far, so that argv[1] is the command: for "vorrask
    // --original-messages locate a", first is 2, argv moves by one and argc falls from 4 to 3.
    // argv[0] is then the last option, no longer the program's name.
    argv += first - 1;
    argc -= first - 1;
    // Has to wait for the option loop, which settles show_original.
    vtool::install_message_hook(show_original);
    // Also reached when only options were given. A missing command is a usage error on standard
    // error, while a request for help prints to standard output and succeeds.
    if (argc < 2) {
        std::cerr << "vorrask: expected a command:";
        for (const Command& c : kCommands) std::cerr << ' ' << c.name;
        std::cerr << " (see vorrask --help)\n";
        return vtool::kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(std::cout);
        return vtool::kExitOk;
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (name == c.name) command = &c;
    if (!command) {
        std::cerr << "vorrask: unknown command \"" << name
                  << "\" (expected one of the commands of vorrask --help)\n";
        return vtool::kExitUsage;
    }
    // The command sees only what follows its name: "locate a b" passes a and b.
    const vtool::Arguments args(argv + 2, argv + argc);
    try {
        return command->run(args);
    } catch (const vtool::UsageError& e) {
        // Flushed first, so that results already written come before the message when both streams
        // go to the same place.
        std::cout.flush();
        std::cerr << "vorrask " << name << ": " << e.what() << " (see vorrask " << name
                  << " --help)\n";
        return vtool::kExitUsage;
    } catch (const vtool::WorkError& e) {
        std::cout.flush();
        std::cerr << "vorrask: " << e.what() << '\n';
    } catch (const vtool::AlreadyReported&) {
        // Prints no message of its own; the run still ends with kExitFailed.
        std::cout.flush();
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler must stay ahead of the general
        // one to be reached.
        std::cerr << "vorrask: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "vorrask: " << e.what() << '\n';
    }
    // Reached from every handler except the one for UsageError, which returns kExitUsage so that
    // scripts can tell a wrong call from a failed run.
    return vtool::kExitFailed;
}
