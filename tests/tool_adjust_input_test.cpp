// What adjust refuses before and after it adjusts: RPC records no real one
// holds, weights that overflow, a solution that is not finite, a block
// without control points; and how it pairs measurements with images.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rfm/vorrask.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tooltest::read_file;
using tooltest::Result;
using tooltest::write_file;

// Every line of text, split at `separator`, passed to edit (which may
// change its fields), and joined again.
std::string edit_lines(const std::string& text, char separator,
                       const std::function<void(std::vector<std::string>&)>& edit) {
    // Lines are read without their line break and each gets one back when written, so a last line
    // that lacked it gains one.
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields(1);  // empty fields kept, also the last
        for (char ch : line) {
            // A blank separator treats a run of blanks as one and drops leading ones, so "KEY:  5"
            // gives "KEY:" and "5" and is written back with a single blank. With a comma each
            // separator starts a field, so "a,,b" gives "a", "" and "b" and the column positions
            // hold.
            if (ch != separator) fields.back() += ch;
            else if (separator != ' ' || !fields.back().empty()) fields.emplace_back();
        }
        // Empty lines and # lines are copied as they are, so edit gets at least one field and may
        // read f[0] without a check.
        if (line.empty() || line[0] == '#') {
            out += line + "\n";
            continue;
        }
        // The fields go by reference. The join below takes whatever number edit leaves, so it may
        // also add or remove fields.
        edit(fields);
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? std::string(1, separator) : "") + fields[i];
        out += "\n";
    }
    return out;
}

// The first control point's field i set to value.
std::string with_first_control_field(const std::string& block, size_t i, const std::string& value) {
    // The flag lives outside the lambda and is captured by reference, so it lasts from one line to
    // the next and rows after the first match stay as they were. The size test on i also guards
    // f[2], which needs i to be 2 or more. In the row
    // point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h, 6 is sigma_lat and 8 is sigma_h.
    bool done = false;
    return edit_lines(block, ',', [&](std::vector<std::string>& f) {
        if (!done && f.size() > i && f[0] == "point" && f[2] == "control") f[i] = value, done = true;
    });
}

// The suite simulates its block once. blk stays as simulated, in holds the copies that the tests
// edit and adjust reads, and res takes the output of every adjust run, so a refused run that wrote
// something after all would show there.
class ToolAdjustInput : public tooltest::SuiteScratch<ToolAdjustInput> {
protected:
    // Shared by all tests of the suite. The ASSERTs end this function early, as the copies and the
    // reference result are no use when the run before them failed.
    static void SetUpTestSuite() {
        make();
        const Result r = s().run("simulate --images 2 --points 40 --seed 3 --out blk");
        ASSERT_EQ(r.status, 0) << r.err;
        // copy_file does not create the directory it copies into, so it has to exist first.
        fs::create_directory(s().path("in"));
        for (const char* f : {"image0.rpc", "image1.rpc", "block.csv"})
            fs::copy_file(s().path(std::string("blk/") + f), s().path(std::string("in/") + f));
        // A good earlier result that a refused run must keep.
        const Result good = s().run("adjust --model affine in/image0.rpc in/image1.rpc "
                                          "--points in/block.csv --out res");
        ASSERT_EQ(good.status, 0) << good.err;
        // The reference is read only after the run is known to have succeeded; the refusal checks
        // compare res/points.csv with it byte for byte.
        earlier_ = read_file(s().path("res/points.csv"));
    }
    // It also runs after a test that failed halfway, so a broken input does not reach the next
    // test. Only in is restored: a successful run in a test leaves its own output in res.
    void TearDown() override {  // every test starts from the simulated block
        for (const char* f : {"image0.rpc", "image1.rpc", "block.csv"})
            write_file(s().path(std::string("in/") + f), read_file(s().path(std::string("blk/") + f)));
    }
    // extra is appended right after "--out res", so it has to begin with a blank, as in "
    // --floating". Options come from the caller; the files and the output directory are fixed
    // here.
    static Result adjust(const std::string& extra = "", const std::string& model = "affine") {
        return s().run("adjust --model " + model +
                       " in/image0.rpc in/image1.rpc --points in/block.csv --out res" + extra);
    }
    // A refused run: exit 1, the message, the earlier result untouched.
    static void expect_refused(const Result& r, const std::string& message) {
        // Exit 1 stands for input that is refused, as opposed to the 2 that wrong options give.
        // The whole error text is compared, so an extra warning line would fail the check too.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorrask: " + message + "\n");
        EXPECT_EQ(read_file(s().path("res/points.csv")), earlier_);
    }
    // Static because SetUpTestSuite and expect_refused are static, and because the value has to
    // outlive the fixture object that each test gets anew.
    static std::string earlier_;
};
std::string ToolAdjustInput::earlier_;

// One record is spoiled per case and the other file stays good, so the message has to name
// image1.rpc and not just the first file read.
TEST_F(ToolAdjustInput, RpcRecordsNoRealOneHoldsAreRefusedNamingFileAndField) {
    const struct {
        // Compared with the whole first field: the colon belongs to the key where the file has
        // one, and SAMP_NUM_COEFF_3 does not also match a key that merely begins like it.
        const char* key;  // the line of image1.rpc that is changed
        const char* value;
        const char* message;
    } cases[] = {
        {"LAT_OFF:", "nan", "field LAT_OFF nan: expected a latitude offset from -90 to 90 degrees"},
        {"LINE_OFF:", "-inf", "field LINE_OFF -inf: expected a line offset within +-1e8 pixels"},
        {"SAMP_SCALE:", "0", "field SAMP_SCALE 0: expected a non-zero sample scale within +-1e8 pixels"},
        {"SAMP_NUM_COEFF_3", "1e308", "field SAMP_NUM_COEFF_3 1e+308: expected a coefficient within +-1e6"},
        {"CSL", "nan", "field CSL nan: expected a correction term within +-100"},
    };
    // Each case edits this untouched text, not the result of the case before, so just one record
    // is wrong at a time.
    const std::string original = read_file(s().path("blk/image1.rpc"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The size test guards f[1]. If a key matched no line, the file would stay good, adjust
        // would succeed and expect_refused would fail, so a misspelt key cannot pass unnoticed.
        write_file(s().path("in/image1.rpc"), edit_lines(original, ' ', [&](std::vector<std::string>& f) {
                       if (f.size() >= 2 && f[0] == c.key) f[1] = c.value;
                   }));
        // The message begins with the path as the command line gave it. It quotes the number as
        // read and printed again, not the text of the file: 1e308 comes back as 1e+308.
        expect_refused(adjust(), std::string("in/image1.rpc: ") + c.message);
    }
}

// Both values are positive, finite doubles, so a test for > 0 alone would accept them. With a
// weight of 1/sigma^2, 1e-300 gives 1e600 and 1e-200 gives 1e400, both beyond the largest double
// of about 1.8e308.
TEST_F(ToolAdjustInput, StandardDeviationsWhoseWeightsOverflowAreRefused) {
    const std::string block = read_file(s().path("blk/block.csv"));
    // The first control point's sigma_lat, then its sigma_h.
    write_file(s().path("in/block.csv"), with_first_control_field(block, 6, "1e-300"));
    Result r = adjust();
    EXPECT_EQ(r.status, 1);
    // Only this part of the message is matched. The limit differs by unit: 1e-12 for degrees here,
    // 1e-06 for metres below.
    EXPECT_NE(r.err.find("field sigma_lat \"1e-300\": expected a positive standard deviation in degrees "
                         "of at least 1e-12 (smaller ones overflow the weights)"),
              std::string::npos)
        << r.err;
    // Edited from the original text again, so sigma_lat has its good value back and sigma_h alone
    // causes the refusal.
    write_file(s().path("in/block.csv"), with_first_control_field(block, 8, "1e-200"));
    r = adjust();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("field sigma_h \"1e-200\": expected a positive standard deviation in metres "
                         "of at least 1e-06"),
              std::string::npos)
        << r.err;
    // Neither run may have touched the result; one check after both is enough to show that.
    EXPECT_EQ(read_file(s().path("res/points.csv")), earlier_);
}

TEST_F(ToolAdjustInput, ASolutionThatIsNotFiniteWritesNothing) {
    // Every measurement of image 1 at one pixel: its affine correction has
    // no unique solution.
    write_file(s().path("in/block.csv"),
               edit_lines(read_file(s().path("blk/block.csv")), ',', [](std::vector<std::string>& f) {
                   // The rows are measurement,id,image,sample,line, so f[2] is the image index and
                   // f[3] and f[4] the pixel. The header row has the word image in f[2] and is
                   // therefore left alone.
                   if (f.size() == 5 && f[0] == "measurement" && f[2] == "1") f[3] = f[4] = "5000";
               }));
    const Result r = adjust();
    EXPECT_EQ(r.status, 1);
    // The text ends at the opening bracket because the detail after it is not part of what the
    // test fixes.
    EXPECT_NE(r.err.find("in/block.csv: the adjustment has no finite solution ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(s().path("res/points.csv")), earlier_);
}

// Here the solver does return finite numbers: 1 + CLL = 0 means CLL = -1. A check for infinities
// or NaN would let it through, so the correction itself has to be judged.
TEST_F(ToolAdjustInput, ACorrectionThatMapsTheImageOntoAPixelWritesNothing) {
    // Every measurement of every image at one pixel: the best affine
    // corrections have 1 + CLL = 1 + CSS = 0, finite but no image's.
    write_file(s().path("in/block.csv"),
               edit_lines(read_file(s().path("blk/block.csv")), ',', [](std::vector<std::string>& f) {
                   // All images are changed, so the header row needs its own exclusion through
                   // f[1]. Without it the column names sample and line would become 5000, and the
                   // file would be refused for its header instead.
                   if (f.size() == 5 && f[0] == "measurement" && f[1] != "id") f[3] = f[4] = "5000";
               }));
    const Result r = adjust();
    EXPECT_EQ(r.status, 1);
    // The image number is left open, as the correction of either image may be the one reported.
    EXPECT_NE(r.err.find("in/block.csv: the adjustment gives image "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a degenerate correction (1+CLL = "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(s().path("res/points.csv")), earlier_);
}

TEST_F(ToolAdjustInput, ABlockWithoutControlPointsFloatsOnlyWhenAskedTo) {
    write_file(s().path("in/block.csv"),
               edit_lines(read_file(s().path("blk/block.csv")), ',', [](std::vector<std::string>& f) {
                   // Only the kind changes. The coordinates stay in the row and serve as the tie
                   // point's start values, and check points remain check points.
                   if (f.size() > 2 && f[0] == "point" && f[2] == "control") f[2] = "tie";
               }));
    // Without --floating the block is refused before any solution is written, and the message
    // lists the ways out.
    expect_refused(adjust(), "in/block.csv: no control points: the block would float (its ground position "
                             "follows the tie points' start values, off by kilometres); add control "
                             "points, give priors (--prior-sigma, --virtual-control, --fix) to "
                             "hold it where its RPCs put it, or give --floating to adjust it as a "
                             "floating block");
    // With the shift model the floating block has a solution; with the
    // affine one its scale and rotation are free too, and nothing is written.
    const Result affine = adjust(" --floating");
    // --floating lifts the refusal above but not the check of the solution, so this run gets
    // further and fails for another reason.
    EXPECT_EQ(affine.status, 1);
    EXPECT_NE(affine.err.find("no finite solution"), std::string::npos) << affine.err;
    EXPECT_EQ(read_file(s().path("res/points.csv")), earlier_);
    // This run succeeds and replaces res, so it comes after the last comparison with earlier_ in
    // this test.
    const Result floating = adjust(" --floating", "shift");
    EXPECT_EQ(floating.status, 0) << floating.err;
    EXPECT_NE(floating.out.find("floating block: no control points"), std::string::npos) << floating.out;
    EXPECT_NE(read_file(s().path("res/summary.txt")).find("floating block"), std::string::npos);
}

// Three ways of solving one control-free block follow each other: all images with priors, one
// image fixed, and the same with conjugate gradients. Each has to succeed, and each replaces res.
TEST_F(ToolAdjustInput, PriorsHoldABlockWithoutControlWhereItsRpcsPutIt) {
    write_file(s().path("in/block.csv"),
               edit_lines(read_file(s().path("blk/block.csv")), ',', [](std::vector<std::string>& f) {
                   if (f.size() > 2 && f[0] == "point" && f[2] == "control") f[2] = "tie";
               }));
    // No --floating: the priors make the block well posed, also for the
    // affine model whose floating block has no solution.
    const Result r = adjust(" --prior-sigma default --robust");
    // ASSERT, not EXPECT: after a failed run res would still hold an older result, and the checks
    // below would read that.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sparse engine: converged in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no control points: the priors hold the block where the delivered RPCs "
                         "put it"), std::string::npos) << r.out;
    // Priors and floating exclude each other in the report; the JSON fields below say the same
    // with anchored_by_priors true and floating false.
    EXPECT_EQ(r.out.find("floating block"), std::string::npos) << r.out;
    const std::string json = read_file(s().path("res/summary.json"));
    // The fields are matched as text, with the one blank after the colon. For flagged_measurements
    // only the key is required, whatever its value.
    for (const char* field : {"\"anchored_by_priors\": true", "\"floating\": false", "\"engine\": \"sparse\"",
                              "\"reduced_solver\": \"cholesky\"",
                              "\"flagged_measurements\": ", "\"prior_sigma\": {\"CL0\": 10, "})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    // The run was meant to succeed and has replaced res, so the reference has to follow it, or
    // later refusals would be compared with a result that is gone.
    earlier_ = read_file(s().path("res/points.csv"));
    // One image fixed: it keeps its delivered model (zero correction).
    const Result fixed = adjust(" --fix image1.rpc --prior-sigma default");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(read_file(s().path("res/summary.json")).find("\"fixed\": true"), std::string::npos);
    // Besides keeping the reference current, this holds the result that the conjugate gradient run
    // below is compared with, so both runs must have the same --fix and priors.
    earlier_ = read_file(s().path("res/points.csv"));
    // A factor memory of a few bytes: conjugate gradients solve the same
    // block to the factor's points.
    const Result cg = adjust(" --fix image1.rpc --prior-sigma default --factor-memory 1e-6");
    ASSERT_EQ(cg.status, 0) << cg.err;
    EXPECT_NE(read_file(s().path("res/summary.json")).find("\"reduced_solver\": \"conjugate_gradients\""),
              std::string::npos);
    std::istringstream factor(earlier_), gradients(read_file(s().path("res/points.csv")));
    std::string a, b;
    while (factor >> a && gradients >> b) {
        char* end = nullptr;
        const double x = std::strtod(a.c_str(), &end);
        if (*end != '\0' || a == b) continue;
        EXPECT_NEAR(std::strtod(b.c_str(), nullptr), x, 1e-9 * std::max(1.0, std::fabs(x))) << a << " " << b;
    }
    EXPECT_TRUE(factor.eof() && !(gradients >> b));
    // res now holds the output of the conjugate gradient run, which is what the refusals in the
    // following test must leave in place.
    earlier_ = read_file(s().path("res/points.csv"));
}

// Wrong options give exit 2, unlike refused data with 1. The input files are good here, so the
// option alone is the reason.
TEST_F(ToolAdjustInput, PriorOptionsOutsideTheirRangesAreRefusedAndWriteNothing) {
    // The nan case is there because NaN is neither above nor below 0: a range check written as
    // "refuse if <= 0" would accept it. The missing DEM sigma is reported although the DEM file
    // does not exist either.
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {" --prior-sigma 1,2,3", "--prior-sigma \"1,2,3\": expected default or six values "
                                 "CL0,CLS,CLL,CS0,CSS,CSL (a number, 0 or -)"},
        {" --prior-sigma 1,-,-,x,-,-", "--prior-sigma: CS0 \"x\": expected a sigma of 0 or more, or -"},
        {" --prior-sigma -1,-,-,1,-,-", "--prior-sigma: CL0 \"-1\": expected a sigma of 0 or more, or -"},
        {" --dem nowhere.tif", "--dem needs --dem-sigma (metres)"},
        {" --dem-sigma 2", "--dem-sigma needs --dem"},
        {" --virtual-control 0", "--virtual-control: expected pixels above 0"},
        {" --fix image7.rpc", "--fix \"image7.rpc\": expected one of the block's RPC files"},
        {" --factor-memory 0", "--factor-memory: expected megabytes above 0"},
        {" --factor-memory nan", "--factor-memory"},
    };
    for (const auto& c : cases) {
        const Result r = adjust(c.options);
        EXPECT_EQ(r.status, 2) << c.options << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
        EXPECT_EQ(read_file(s().path("res/points.csv")), earlier_) << c.options;
    }
    // Too few iterations to converge: refused after the solve, nothing written.
    const Result short_run = adjust(" --max-iterations 1");
    // Exit 1 again: one iteration is a valid option value, and it is the solve that fails.
    EXPECT_EQ(short_run.status, 1);
    EXPECT_NE(short_run.err.find("in/block.csv: the adjustment did not converge in 1 iterations"),
              std::string::npos) << short_run.err;
    EXPECT_EQ(read_file(s().path("res/points.csv")), earlier_);
}

// A block of eleven images: the shell lists image10.rpc before image2.rpc.
class ToolImageNames : public tooltest::SuiteScratch<ToolImageNames> {
protected:
    // Makes the block in two forms, b/block.csv with rows that name the image files and
    // unnamed.csv without them, where a measurement's image index can only mean a position on the
    // command line.
    static void SetUpTestSuite() {
        make();
        const Result r = s().run("simulate --images 11 --points 200 --seed 7 --out b");
        ASSERT_EQ(r.status, 0) << r.err;
        std::string unnamed;
        std::istringstream in(read_file(s().path("b/block.csv")));
        // rfind with position 0 tests whether the line begins with "image,". The header of the
        // image rows begins so too and goes with them.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("image,", 0) != 0) unnamed += line + "\n";
        write_file(s().path("unnamed.csv"), unnamed);
    }
    // The files in numeric order, so position i is image i; the shell's order would put image10
    // third, where image 2 belongs. Each name brings its leading blank, so the list can follow a
    // word directly.
    static std::string in_order() {
        std::string files;
        for (int i = 0; i < 11; ++i) files += " b/image" + std::to_string(i) + ".rpc";
        return files;
    }
    // The 7 is the length of "sigma0 ". Without that text the result is NAN, for which every
    // comparison is false, so EXPECT_LT, EXPECT_GT and EXPECT_NEAR all fail instead of passing on
    // a made-up number.
    static double sigma0(const std::string& summary) {
        const size_t at = summary.find("sigma0 ");
        return at == std::string::npos ? NAN : std::strtod(summary.c_str() + at + 7, nullptr);
    }
};

TEST_F(ToolImageNames, MeasurementsFollowTheNamedFilesInAnyOrder) {
    const Result sorted = s().run("adjust --model affine" + in_order() + " --points b/block.csv --out sorted");
    const Result globbed = s().run("adjust --model affine b/image*.rpc --points b/block.csv --out globbed");
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    ASSERT_EQ(globbed.status, 0) << globbed.err;
    // A small sigma0 shows that measurements and images were paired rightly; the mixed-up pairing
    // in the next test gives more than 3.
    EXPECT_LT(sigma0(globbed.out), 1.0);
    EXPECT_NEAR(sigma0(globbed.out), sigma0(sorted.out), 1e-3);
    EXPECT_EQ(globbed.out.find("WARNING"), std::string::npos);
    CLASS_RFM rfm;
    for (int i = 0; i < 11; ++i) {
        const std::string name = "image" + std::to_string(i) + ".rpc";
        SCOPED_TRACE(name);
        // The outputs are paired by file name, not by position, as the two runs took the files in
        // different orders.
        _rpc_2 a, b;
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("sorted/" + name).c_str(), &a), 1);
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("globbed/" + name).c_str(), &b), 1);
        EXPECT_NEAR(a.CL0, b.CL0, 1e-6);
        EXPECT_NEAR(a.CS0, b.CS0, 1e-6);
    }
    // The intersections likewise.
    const Result i_sorted = s().run("intersect" + in_order() + " --points b/block.csv");
    const Result i_globbed = s().run("intersect b/image*.rpc --points b/block.csv");
    EXPECT_EQ(i_globbed.status, 0) << i_globbed.err;
    // The whole text is compared, so neither the order of the points nor a single printed digit
    // may depend on the order of the files.
    EXPECT_EQ(i_globbed.out, i_sorted.out);
}

TEST_F(ToolImageNames, WithoutNamesTheShellOrderShowsAsAWarning) {
    // The index form still works in command-line order ...
    const Result sorted = s().run("adjust --model affine" + in_order() + " --points unnamed.csv --out u1");
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    EXPECT_LT(sigma0(sorted.out), 1.0);
    // ... and the wrong order is said plainly.
    const Result globbed = s().run("adjust --model affine b/image*.rpc --points unnamed.csv --out u2");
    // The wrong order still makes a formally valid block, so the command succeeds and only sigma0
    // and the warning give it away.
    ASSERT_EQ(globbed.status, 0) << globbed.err;
    EXPECT_GT(sigma0(globbed.out), 3.0);
    EXPECT_NE(globbed.out.find("WARNING: sigma0 "), std::string::npos) << globbed.out;
    EXPECT_NE(globbed.out.find("is far above the expected measurement noise of 1 px"), std::string::npos);
    // The same wrong pairing with a larger expected noise: the warning depends on sigma0 relative
    // to --noise, not on a fixed limit.
    const Result tolerant = s().run("adjust --model affine b/image*.rpc --points unnamed.csv --out u2 --noise 100");
    EXPECT_EQ(tolerant.out.find("WARNING"), std::string::npos);
}

TEST_F(ToolImageNames, FilesTheRowsDoNotNameAreRefused) {
    // The members are std::string because in_order() builds its text at run time; a const char* to
    // that temporary would dangle. The cases are a named image without its file, a file that no
    // row names, and two paths ending in one file name.
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"b/image0.rpc b/image1.rpc b/image2.rpc",
         "b/block.csv:8: field file \"image3.rpc\": expected one of the RPC files on the command line (image 3 "
         "is measured)"},
        {in_order() + " b/blk.rpc", "b/block.csv: no image row names blk.rpc (the RPC file b/blk.rpc on the "
                                    "command line)"},
        {in_order() + " ./b/image3.rpc",
         "b/block.csv: the RPC files b/image3.rpc and ./b/image3.rpc have the same file name, which the image "
         "rows match: give files of different names"},
    };
    // A readable copy of image0, so that its name is the only thing wrong with it. The name does
    // not match b/image*.rpc, so the runs of other tests that use this pattern do not pick it up.
    fs::copy_file(s().path("b/image0.rpc"), s().path("b/blk.rpc"), fs::copy_options::overwrite_existing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = s().run("adjust --model shift " + c.args + " --points b/block.csv --out x");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorrask: " + c.message + "\n");
        // No output directory may appear, not even an empty one.
        EXPECT_FALSE(fs::exists(s().path("x")));
    }
}

// A block beyond the dense engine's 64 images, from the simulator's grid.
class ToolLargeBlock : public tooltest::SuiteScratch<ToolLargeBlock> {
protected:
    // 66 images are just past the limit of 64, and 40 measurements in each keep the run short.
    static void SetUpTestSuite() {
        make();
        const Result r = s().run("simulate --layout grid --images 66 --measurements-per-image 40 "
                                 "--seed 5 --out g");
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(ToolLargeBlock, AdjustsOnTheSparseEngineWithPerImagePlotsOnRequest) {
    // The pattern puts image10 before image2, which does no harm as long as the block's rows name
    // their files.
    const Result r = s().run("adjust --model affine g/image*.rpc --points g/block.csv --out a");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("affine adjustment: 66 images"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sparse engine: converged in "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(s().path("a/overview.svg")));
    // The images are numbered from 0, so image65.rpc is the last of the 66.
    EXPECT_TRUE(fs::exists(s().path("a/image65.rpc")));
    // At this size the plots of single images are left out unless --plots asks for them; the
    // overview is drawn either way.
    EXPECT_FALSE(fs::exists(s().path("a/residuals_image0.svg")));
    const Result plots = s().run("adjust --model affine g/image*.rpc --points g/block.csv --out b --plots");
    ASSERT_EQ(plots.status, 0) << plots.err;
    EXPECT_TRUE(fs::exists(s().path("b/residuals_image65.svg")));
    // The same corrections: the plots change nothing else.
    EXPECT_EQ(read_file(s().path("a/image65.rpc")), read_file(s().path("b/image65.rpc")));
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolAdjustInput, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif
