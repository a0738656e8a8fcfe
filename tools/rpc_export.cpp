/*
 * Writes corrected models in containers other tools read, and names and describes the results.
 * export_model folds the correction and returns a FoldReport, which fold_summary turns into text
 * together with the model as it was before folding. export_format and sidecar_names settle the
 * container and the file names.
 */
#include "rpc_export.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>

#include "cli.h"

namespace vtool {

namespace {

// Compares with exact zero, so even a tiny term counts as a correction.
bool has_correction(const _rpc_2& r) {
    return r.CL0 != 0 || r.CLS != 0 || r.CLL != 0 || r.CS0 != 0 || r.CSS != 0 || r.CSL != 0;
}

// Three significant digits, at most some ten characters, fit the buffer easily; 0.001234 becomes
// 0.00123.
std::string px(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3g", v);
    return b;
}

}  // namespace

vorrask::RpcFormat export_format(const std::string& option, const std::string& value,
                                 bool with_vorrask) {
    if (value == "rpc-txt") return vorrask::RpcFormat::RpcText;
    if (value == "rpb") return vorrask::RpcFormat::Rpb;
    if (with_vorrask && value == "vorrask") return vorrask::RpcFormat::Vorrask;
    throw UsageError("--" + option + " \"" + value + "\": expected rpc-txt, rpb" +
                     (with_vorrask ? " or vorrask" : " (plain RPC00B files GDAL reads)"));
}

// Any format but Rpb gets the text suffix.
std::string sidecar_name(const std::string& stem, vorrask::RpcFormat format) {
    return stem + (format == vorrask::RpcFormat::Rpb ? ".RPB" : "_RPC.TXT");
}

std::vector<std::string> sidecar_names(const std::vector<std::string>& names,
                                       vorrask::RpcFormat format) {
    // Starting from the corrected files' own names makes a sidecar that would overwrite one of
    // them count as a clash.
    std::set<std::string> taken(names.begin(), names.end());
    std::vector<std::string> out;
    bool clash = false;
    for (const std::string& name : names) {
        std::string stem = std::filesystem::path(name).stem().string();
        // The stem must be longer than the suffix, so a file named just _rpc.txt does not end up
        // with an empty stem.
        if (stem.size() > 4) {
            std::string tail = stem.substr(stem.size() - 4);
            for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (tail == "_rpc") stem.erase(stem.size() - 4);
        }
        out.push_back(sidecar_name(stem, format));
        if (!taken.insert(out.back()).second) clash = true;
    }
    // a.txt and a_rpc.txt both give a_RPC.TXT; they become image0_a_RPC.TXT and image1_a_RPC.TXT,
    // the index telling them apart.
    if (clash)
        for (size_t i = 0; i < out.size(); ++i) out[i] = "image" + std::to_string(i) + "_" + out[i];
    return out;
}

vorrask::FoldReport export_model(const vorrask::RpcModel& model, const std::string& path,
                                 vorrask::RpcFormat format, bool keep_correction) {
    vorrask::FoldReport report;
    vorrask::RpcModel out;
    try {
        if (keep_correction) {
            // Nothing is folded here, so the report is exact by definition.
            report.exact = true;
            out = model;
        } else {
            out = vorrask::fold_correction(model, &report);
        }
        // A trial run whose text is discarded: a refusal surfaces before write_rpc touches the
        // path, which makes "nothing written" true.
        vorrask::format_rpc(out, format);  // what the container refuses
    } catch (const vorrask::Error& e) {
        throw WorkError(std::string(e.what()) + " (nothing written to " + path + ")");
    }
    // A failed write says itself what the file holds now.
    try {
        vorrask::write_rpc(path, out, format);
    } catch (const vorrask::Error& e) {
        throw WorkError(e.what());
    }
    return report;
}

std::string fold_summary(const std::string& name, const vorrask::RpcModel& model,
                         const vorrask::FoldReport& report) {
    if (!has_correction(model.rpc)) return name + ": no correction to fold";
    std::string s = name + ": correction folded " +
                    (report.exact ? "exactly" : "by refitting the numerators") + ", error max " +
                    px(report.max_error_px) + " px, rms " + px(report.rms_error_px) + " px over " +
                    std::to_string(report.grid_points) + " points of the validity volume";
    // The warning follows on a second line of the same string; an error equal to the limit does
    // not trigger it.
    if (report.max_error_px > kFoldWarningPx)
        s += "\nwarning: " + name + ": the fold error exceeds " + px(kFoldWarningPx) +
             " px; tools reading the file will not project exactly as the corrected model";
    return s;
}

}  // namespace vtool
