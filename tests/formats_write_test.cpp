// Writing RPC containers: every number reads back as the same double, the
// written files are what the readers detect, and a model a container cannot
// hold is refused before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "formats_support.h"
#include "rfm/rpc_file.h"
#include "tool_process.h"

namespace {

using formatstest::same_doubles;
using vorrask::RpcFormat;
using vorrask::RpcModel;

// Checks the writers against the readers: a model is turned into text by format_rpc or into a file
// by write_rpc, read back, and compared bit for bit. The formats in kWritten drive the round
// trips, which run on awkward numbers and on the vendor samples. Further tests pin down the order
// of the ERR_ lines, compare the two writers of the own layout, and require that a refused model
// leaves the folder as it was.
constexpr RpcFormat kWritten[] = {RpcFormat::Vorrask, RpcFormat::RpcText, RpcFormat::Rpb};

// Returns void because the ASSERT_ macros need it. A failed assertion leaves only this function,
// and the calling test goes on. The model must carry no image correction, as two of the three
// formats refuse one.
void expect_round_trip(const RpcModel& m) {
    for (RpcFormat f : kWritten) {
        SCOPED_TRACE(vorrask::format_name(f));
        const std::string text = vorrask::format_rpc(m, f);
        RpcModel back;
        ASSERT_NO_THROW(back = vorrask::parse_rpc(text, "written")) << text;
        EXPECT_EQ(back.format, f);
        // The comparison is by bytes, so even a 0 that comes back as -0 counts as a difference.
        EXPECT_TRUE(same_doubles(back.rpc, m.rpc));
        if (f == RpcFormat::Vorrask) continue;  // the own layout has no ERR_* fields
        // A value not given is NaN, which never equals itself, so it has to come back as NaN; a
        // value given must come back as the same double.
        EXPECT_TRUE(std::isnan(m.err_bias) ? std::isnan(back.err_bias) : back.err_bias == m.err_bias);
        EXPECT_TRUE(std::isnan(m.err_rand) ? std::isnan(back.err_rand) : back.err_rand == m.err_rand);
    }
}

TEST(FormatsWrite, AwkwardValuesReadBackTheSame) {
    RpcModel m;
    m.rpc = formatstest::awkward_rpc();
    expect_round_trip(m);
    // The first call ran with both errors not given; this one gives them, and 1/7 has no finite
    // decimal form, so the writer needs enough digits to lead back to the same double.
    m.err_bias = 4.98, m.err_rand = 1.0 / 7.0;
    expect_round_trip(m);
}

TEST(FormatsWrite, SamplesReadBackTheSame) {
    for (const auto& sample : formatstest::kSamples) {
        const std::string path = fixtures::rpc_sample(sample.file);
        if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
        SCOPED_TRACE(sample.file);
        expect_round_trip(vorrask::read_rpc(path));
    }
}

// The own layout keeps the correction, and the legacy reader reads it.
TEST(FormatsWrite, OwnLayoutKeepsTheCorrection) {
    RpcModel m;
    m.rpc = formatstest::awkward_rpc();
    m.rpc.CL0 = 0.1, m.rpc.CLS = 1.0 / 3.0 * 1e-5, m.rpc.CLL = -2e-17, m.rpc.CS0 = -0.7;
    const std::string text = vorrask::format_rpc(m, RpcFormat::Vorrask);
    _rpc_2 legacy{};
    ASSERT_TRUE(vorrask::detail::parse_rpc_text(text.data(), text.size(), &legacy));
    EXPECT_TRUE(same_doubles(legacy, m.rpc));
    // The fixed decimals of WriteRPCParameters lose the small coefficients.
    const std::string fixed = vorrask::detail::format_rpc_text(m.rpc);
    // The record holds 5e-324, whose first digit other than 0 stands in the 324th decimal place.
    // The difference expected here shows that the exact comparison above does not pass with just
    // any writer of this layout.
    _rpc_2 lossy{};
    ASSERT_TRUE(vorrask::detail::parse_rpc_text(fixed.data(), fixed.size(), &lossy));
    EXPECT_FALSE(same_doubles(lossy, m.rpc));
}

TEST(FormatsWrite, GdalLayoutPutsErrFirst) {
    RpcModel m;
    m.rpc = fixtures::realistic_rpc();
    m.err_bias = 2.5, m.err_rand = 0.25;
    const std::string text = vorrask::format_rpc(m, RpcFormat::RpcText);
    // rfind with position 0 tests the start of the text only. The values carry no unit, and
    // LINE_OFF follows directly on the third line.
    EXPECT_EQ(text.rfind("ERR_BIAS: 2.5\nERR_RAND: 0.25\nLINE_OFF: ", 0), 0u) << text.substr(0, 80);
}

TEST(FormatsWrite, FileIsTheFormattedText) {
    tooltest::Scratch dir;
    RpcModel m;
    m.rpc = formatstest::awkward_rpc();
    for (RpcFormat f : kWritten) {
        const std::string path = dir.path(std::string("out.") + vorrask::format_name(f));
        vorrask::write_rpc(path, m, f);
        // slurp reads in binary mode, so a line end changed on the way to the file would show up
        // here.
        EXPECT_EQ(formatstest::slurp(path), vorrask::format_rpc(m, f));
        EXPECT_TRUE(same_doubles(vorrask::read_rpc(path).rpc, m.rpc));
    }
}

// Refusals come before a byte is written: a new file is not created, an
// existing one keeps its content.
TEST(FormatsWrite, RefusedModelsWriteNothing) {
    tooltest::Scratch dir;
    RpcModel corrected;
    corrected.rpc = fixtures::realistic_rpc();
    corrected.rpc.CS0 = 0.5;
    RpcModel nan_model;
    nan_model.rpc = fixtures::realistic_rpc();
    nan_model.rpc.SAMP_DEN_COEFF[4] = std::nan("");
    RpcModel infinite_scale;
    infinite_scale.rpc = fixtures::realistic_rpc();
    infinite_scale.rpc.LAT_SCALE = HUGE_VAL;
    // The cases refer to the models above instead of copying them, so those must live as long as
    // the array. Index 4 of the coefficients is reported as SAMP_DEN_COEFF_5. The last model also
    // carries a correction, yet the message has to be about the container.
    const struct {
        const char* name;
        const RpcModel& model;
        RpcFormat format;
        const char* said;
    } cases[] = {
        {"correction in GDAL text", corrected, RpcFormat::RpcText, "carries an image correction"},
        {"correction in RPB", corrected, RpcFormat::Rpb, "carries an image correction"},
        {"NaN coefficient", nan_model, RpcFormat::Vorrask, "SAMP_DEN_COEFF_5 is not a finite number"},
        {"infinite scale", infinite_scale, RpcFormat::RpcText, "LAT_SCALE is not a finite number"},
        {"a container that is only read", corrected, RpcFormat::DimapV2, "not as dimap-v2"},
    };
    const std::string existing = dir.path("existing.rpc");
    formatstest::spit(existing, "keep me\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each refusal is tried on a path that does not exist and on one that does, since a writer
        // that opens the file first would create the one and empty the other.
        for (const std::string& path : {dir.path("new.rpc"), existing}) {
            try {
                vorrask::write_rpc(path, c.model, c.format);
                ADD_FAILURE() << "written";
            } catch (const vorrask::Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            }
        }
        EXPECT_FALSE(std::filesystem::exists(dir.path("new.rpc")));
        EXPECT_EQ(formatstest::slurp(existing), "keep me\n");
    }
    // existing.rpc must be the only entry. This also catches a temporary file under another name,
    // which the two checks above cannot see.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()), 1) << "no temporary left behind";
}

TEST(FormatsWrite, UnwritablePathNamesTheFile) {
    tooltest::Scratch dir;
    RpcModel m;
    m.rpc = fixtures::realistic_rpc();
    // The first path lies in a folder that does not exist, so write_rpc must not create it; the
    // second is the folder itself.
    for (const std::string& path : {dir.path("absent/out_rpc.txt"), dir.path()}) {
        try {
            vorrask::write_rpc(path, m, RpcFormat::RpcText);
            ADD_FAILURE() << path;
        } catch (const vorrask::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
        }
    }
    // An empty path gives no name to look for, so only the exception is checked.
    EXPECT_THROW(vorrask::write_rpc("", m, RpcFormat::RpcText), vorrask::Error);
}

}  // namespace
