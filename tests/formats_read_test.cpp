// Reading RPC containers by content: the vendor samples, the variations real
// files have (line ends, key order, padding, units), DIMAP's pixel
// conventions and direct model, and the errors of bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/message_capture.h"
#include "formats_support.h"
#include "rfm/model.h"
#include "rfm/rpc_file.h"
#include "tool_process.h"

namespace {

using formatstest::kSamples;
using formatstest::read_error;
using formatstest::same_doubles;
using vorrask::RpcFormat;
using vorrask::RpcModel;

// Checks that RPC text in each supported container is recognised by its content and gives exact
// numbers. Most tests take a sample file or a fixture record, build one or more texts from it,
// pass them to parse_rpc or read_rpc, and compare the record bit for bit with a reference through
// same_doubles. The variation tests change only the spelling, so the reference is the unchanged
// text. The error tests damage a valid text in one place and look for the file, the line and the
// field in the message. Tests that need vendor samples skip themselves when those are absent.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not matched again: "\n" to "\r\n" ends after one pass. An empty search text must not
    // be passed, as it matches at every position and the loop would not end. Without a match the
    // text comes back unchanged.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

TEST(FormatsRead, EverySampleReadsInItsContainer) {
    for (const auto& sample : kSamples) {
        const std::string path = fixtures::rpc_sample(sample.file);
        // GTEST_SKIP returns from the whole test, so the first absent sample also leaves out the
        // ones after it.
        if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
        SCOPED_TRACE(sample.file);
        const RpcModel m = vorrask::read_rpc(path);
        EXPECT_EQ(m.format, sample.format);
        EXPECT_EQ(m.source, path);
        // The ground offsets lie inside the footprint the scales span, and
        // the projection of the offset point is the image offset point.
        double s = 0, l = 0;
        // At the offset point the three normalised ground coordinates are 0, so each cubic
        // polynomial shrinks to its constant term. The expected sample is therefore SAMP_OFF +
        // SAMP_SCALE * num[0] / den[0], and not SAMP_OFF alone. The division matters because
        // den[0] need not be 1.
        CLASS_RFM().BackProjectionRMF(m.rpc, &s, &l, m.rpc.LONG_OFF, m.rpc.LAT_OFF, m.rpc.HEIGHT_OFF);
        EXPECT_NEAR(s, m.rpc.SAMP_OFF + m.rpc.SAMP_SCALE * m.rpc.SAMP_NUM_COEFF[0] / m.rpc.SAMP_DEN_COEFF[0], 1e-6);
        EXPECT_NEAR(l, m.rpc.LINE_OFF + m.rpc.LINE_SCALE * m.rpc.LINE_NUM_COEFF[0] / m.rpc.LINE_DEN_COEFF[0], 1e-6);
    }
}

TEST(FormatsRead, VendorTextFieldsAsWritten) {
    const std::string path = fixtures::rpc_sample("geoeye_paris_rpc.txt");
    if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
    const RpcModel m = vorrask::read_rpc(path);
    EXPECT_EQ(m.rpc.LINE_OFF, 3754.0);         // "+003754.00 pixels"
    EXPECT_EQ(m.rpc.LONG_OFF, 2.2945);         // "+002.29450000 degrees"
    EXPECT_EQ(m.rpc.HEIGHT_OFF, 86.0);         // "+0086.000 meters"
    // The arrays count from 0 and the file keys from 1: index 2 is LINE_NUM_COEFF_3, and index 19
    // below is SAMP_DEN_COEFF_20.
    EXPECT_EQ(m.rpc.LINE_NUM_COEFF[2], -1.009752051699543E+00);
    EXPECT_EQ(m.rpc.SAMP_DEN_COEFF[19], 7.216457909015041E-10);
    EXPECT_EQ(m.err_bias, 4.98);               // "0004.98 meters", after the coefficients
    EXPECT_EQ(m.err_rand, 0.5);
    EXPECT_EQ(m.rpc.CL0, 0.0);
    EXPECT_TRUE(m.note.empty());
}

TEST(FormatsRead, OrbViewDenominatorConstantIsKept) {
    const std::string path = fixtures::rpc_sample("orbview_rpc.txt");
    if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
    const RpcModel m = vorrask::read_rpc(path);
    // Guards the premise of this test: with a constant of 1, a reader that overwrote it with 1
    // would go unnoticed.
    EXPECT_NE(m.rpc.LINE_DEN_COEFF[0], 1.0);
    _rpc_2 legacy{};
    const std::string text = formatstest::slurp(path);
    ASSERT_TRUE(vorrask::detail::parse_rpc_text(text.data(), text.size(), &legacy));
    EXPECT_TRUE(same_doubles(m.rpc, legacy)) << "the key reader and the positional one agree "
                                                "on a file in RPC00B order";
}

// The same fields in any line ends, any order, with or without units.
TEST(FormatsRead, KeyTextVariationsReadTheSameDoubles) {
    const std::string path = fixtures::rpc_sample("ikonos_tasmania_rpc.txt");
    if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
    const std::string text = formatstest::slurp(path);
    // The reference comes from the same parser, so the cases below prove that spelling does not
    // matter, not that the values are right. VendorTextFieldsAsWritten checks values against
    // literals.
    const RpcModel want = vorrask::parse_rpc(text, "x");

    std::vector<std::string> lines;
    // Splits at '\n' without keeping it. A last line without a line end runs to the end of the
    // text, and a final '\n' adds no empty line: "a\nb\n" gives "a" and "b", then p is 4, the
    // size, and the loop stops.
    for (std::size_t p = 0, q; p < text.size(); p = q + 1) {
        q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        lines.push_back(text.substr(p, q - p));
    }
    // The line end follows every line, the last one too. That is why the case without a final line
    // end has to take one character off again.
    auto join = [](const std::vector<std::string>& ls, const std::string& end) {
        std::string s;
        for (const auto& l : ls) s += l + end;
        return s;
    };
    std::vector<std::string> reversed(lines.rbegin(), lines.rend());
    std::vector<std::string> no_units, glued, err_first;
    for (const auto& l : lines) {
        // Each find looks at the full line l. A unit that is absent gives npos, and substr(0,
        // npos) keeps everything, so a line loses only the unit it has and the ERR_ lines are
        // handled by the same expression.
        no_units.push_back(l.substr(0, l.find(" pixels")).substr(0, l.find(" degrees")).substr(0, l.find(" meters")));
        glued.push_back(replace_all(l, ": ", ":"));
    }
    // Two passes, first the lines that start with ERR_, then the rest, so that the order within
    // each group stays as in the sample.
    for (const auto& l : lines)
        if (l.rfind("ERR_", 0) == 0) err_first.push_back(l);
    for (const auto& l : lines)
        if (l.rfind("ERR_", 0) != 0) err_first.push_back(l);

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CRLF", join(lines, "\r\n")},
        {"CR CR LF", join(lines, "\r\r\n")},
        {"CR only", join(lines, "\r")},
        {"no final line end", join(lines, "\n").substr(0, join(lines, "\n").size() - 1)},
        {"reversed order", join(reversed, "\n")},
        {"ERR first, as GDAL writes", join(err_first, "\n")},
        {"no units", join(no_units, "\n")},
        {"no blank after the colon", join(glued, "\n")},
        {"blank lines and indentation", "\n\n  " + join(lines, "\n\n\t")},
        {"byte order mark", "\xEF\xBB\xBF" + join(lines, "\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RpcModel m;
        ASSERT_NO_THROW(m = vorrask::parse_rpc(c.text, "x"));
        EXPECT_EQ(m.format, RpcFormat::RpcText);
        EXPECT_TRUE(same_doubles(m.rpc, want.rpc));
        // NaN is not equal to itself, so these two comparisons also require that the sample gives
        // both ERR_ values.
        EXPECT_EQ(m.err_bias, want.err_bias);
        EXPECT_EQ(m.err_rand, want.err_rand);
    }
}

// The project's own layout, correction section included, as
// WriteRPCParameters writes it.
TEST(FormatsRead, OwnLayoutWithCorrection) {
    _rpc_2 r = fixtures::realistic_rpc();
    r.CL0 = 0.25, r.CLS = -1e-5, r.CLL = 2e-6, r.CS0 = -1.5, r.CSS = 3e-6, r.CSL = -4e-6;
    const std::string text = vorrask::detail::format_rpc_text(r);
    const RpcModel m = vorrask::parse_rpc(text, "own.rpc");
    EXPECT_EQ(m.format, RpcFormat::Vorrask);
    _rpc_2 legacy{};
    ASSERT_TRUE(vorrask::detail::parse_rpc_text(text.data(), text.size(), &legacy));
    // Both records come from the same text, so rounding by the writer cannot make them differ.
    // Only CS0 is compared with its literal, and -1.5 has a short exact decimal form.
    EXPECT_TRUE(same_doubles(m.rpc, legacy));
    EXPECT_EQ(m.rpc.CS0, -1.5);
    // NaN is how a model says that an error value was not given; this layout has no field for it.
    EXPECT_TRUE(std::isnan(m.err_bias));
}

// A text whose last line has no line end may have been cut inside its last
// value, which then reads as another number (an exponent cut short) or as
// "not given": the model is kept, with a warning through the message hook
// that names the file, the line and the field.
TEST(FormatsRead, ALastLineWithoutLineEndIsWarnedOf) {
    RpcModel plain;
    plain.rpc = fixtures::realistic_rpc();
    // The last value needs a two-digit exponent, so that a cut inside it still leaves a valid
    // number. Taking two characters off the text removes the line end and the 0, and E-10 becomes
    // E-1: a number a billion times larger that no syntax check would catch.
    plain.rpc.SAMP_DEN_COEFF[19] = 7.216457909015041E-10;
    const std::string key = vorrask::format_rpc(plain, RpcFormat::RpcText);
    const std::string vendor = key + "ERR_BIAS: 0000.31 meters\nERR_RAND: 0000.25 meters\n";
    _rpc_2 corrected = plain.rpc;
    // A correction term other than 0 gives the text its correction section, whose last line is
    // CSL.
    corrected.CSL = -4.25e-6;
    const std::string own = vorrask::detail::format_rpc_text(corrected);
    const std::string own_short = own.substr(0, own.find("\n\n\n") + 1);  // no correction section
    // The text ends with a line end, so the number of line ends is also the number of its last
    // line, counted from 1.
    const int own_lines = static_cast<int>(std::count(own.begin(), own.end(), '\n'));
    auto cut = [](const std::string& t, std::size_t n) { return t.substr(0, t.size() - n); };
    const struct {
        const char* name;
        std::string text;
        const char* field;  // null: no warning
        int line;
    } cases[] = {
        {"key text cut in the exponent", cut(key, 2), "SAMP_DEN_COEFF_20", 90},
        {"vendor key text cut in ERR_RAND", cut(vendor, 9), "ERR_RAND", 92},
        {"own layout cut in CSL", cut(own, 3), "CSL", own_lines},
        {"own layout without correction, cut", cut(own_short, 4), "SAMP_DEN_COEFF_20", 90},
        {"own layout, only its line end gone", cut(own, 1), "CSL", own_lines},
        {"key text, complete", key, nullptr, 0},
        {"vendor key text, complete", vendor, nullptr, 0},
        {"own layout, complete", own, nullptr, 0},
        {"own layout, blanks after the last line end", own + "  ", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that the count of messages below belongs to this text alone.
        fixtures::MessageCapture capture;
        RpcModel m;
        ASSERT_NO_THROW(m = vorrask::parse_rpc(c.text, "cut.rpc"));
        if (!c.field) {
            EXPECT_EQ(m.warning, "");
            EXPECT_TRUE(capture.messages().empty());
            continue;
        }
        const std::string place = "cut.rpc: line " + std::to_string(c.line) + ": ";
        EXPECT_EQ(m.warning.rfind(place, 0), 0u) << m.warning;
        EXPECT_NE(m.warning.find(std::string(c.field) + " is the last line"), std::string::npos) << m.warning;
        // Exactly one message: the hook must not be called twice for one text. The "warning: " in
        // front belongs to the hook's message and is not part of m.warning.
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], "warning: " + m.warning);
    }
}

TEST(FormatsRead, RpbVariations) {
    const std::string path = fixtures::rpc_sample("worldview3_rome.RPB");
    if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
    const std::string text = formatstest::slurp(path);
    const RpcModel want = vorrask::parse_rpc(text, "x");
    EXPECT_EQ(want.rpc.LINE_OFF, 812.0);
    EXPECT_EQ(want.rpc.LAT_SCALE, 0.015);
    EXPECT_EQ(want.rpc.LINE_NUM_COEFF[0], -6.181087E-03);
    EXPECT_EQ(want.rpc.LINE_DEN_COEFF[19], 0.0);
    EXPECT_EQ(want.err_bias, 1.49);
    EXPECT_EQ(want.err_rand, 0.58);
    // The edits match the sample's exact spelling, blanks and tabs included. If the sample
    // changes, they must follow, because replace_all returns an unmatched text unchanged and the
    // case would then test nothing new. In the last case the extra group sets lineOffset to 1,
    // which would replace 812 if the second group were read.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CRLF", replace_all(text, "\n", "\r\n")},
        {"CR CR LF", replace_all(text, "\n", "\r\r\n")},
        {"unit words, as GDAL writes them", replace_all(replace_all(text, "lineOffset = 812;", "lineOffset = +000812.00 pixels;"),
                                                        "latOffset =   41.8791;", "latOffset = +41.87910000 degrees;")},
        {"list on one line", replace_all(replace_all(text, "\n\t\t\t", " "), "(\n", "(")},
        {"second IMAGE group ignored", text.substr(0, text.find("END;")) +
                                           "BEGIN_GROUP = IMAGE\nlineOffset = 1;\nEND_GROUP = IMAGE\nEND;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RpcModel m;
        ASSERT_NO_THROW(m = vorrask::parse_rpc(c.text, "x"));
        EXPECT_EQ(m.format, RpcFormat::Rpb);
        EXPECT_TRUE(same_doubles(m.rpc, want.rpc));
        EXPECT_EQ(m.err_bias, want.err_bias);
    }
    // Index 4 is the case with the second IMAGE group, so it must be adapted when cases are added
    // before it or reordered.
    const RpcModel two = vorrask::parse_rpc(cases[4].text, "x");
    EXPECT_NE(two.note.find("2 IMAGE groups"), std::string::npos) << two.note;
}

TEST(FormatsRead, DigitalGlobeXmlTakesRpbImage) {
    const _rpc_2 r = formatstest::awkward_rpc();
    const RpcModel m = vorrask::parse_rpc(fixtures::dg_xml_of(r, 3.25), "product.XML");
    EXPECT_EQ(m.format, RpcFormat::DigitalGlobeXml);
    EXPECT_TRUE(same_doubles(m.rpc, r));
    EXPECT_EQ(m.err_bias, 3.25);
    EXPECT_EQ(m.err_rand, 0.5);
}

TEST(FormatsRead, DimapV2CountsPixelsFromOne) {
    const _rpc_2 r = formatstest::awkward_rpc();
    // The record counts pixels from 0 and the v2 document from 1. The reader has to take the
    // difference off the offsets of both models and off the image domain, which is why first_col
    // is expected as 0 and last_row as 9999 below.
    const RpcModel m = vorrask::parse_rpc(formatstest::dimap_v2_of(r), "RPC_PHR1A.XML");
    EXPECT_EQ(m.format, RpcFormat::DimapV2);
    EXPECT_TRUE(same_doubles(m.rpc, r)) << "LINE_OFF " << m.rpc.LINE_OFF << " want " << r.LINE_OFF;
    ASSERT_TRUE(m.has_image_domain);
    EXPECT_EQ(m.image_domain.first_col, 0.0);
    EXPECT_EQ(m.image_domain.last_row, 9999.0);
    ASSERT_TRUE(m.has_ground_domain);
    EXPECT_EQ(m.ground_domain.min_lon, r.LONG_OFF - 0.05);
    ASSERT_TRUE(m.has_image_to_ground);
    EXPECT_EQ(m.image_to_ground.col_off, r.SAMP_OFF);
    EXPECT_EQ(m.image_to_ground.row_off, r.LINE_OFF);
    EXPECT_EQ(m.image_to_ground.lon_num[19], 20e-3);
    // The constant is 0.9731 in this record, so a reader that assumes 1 fails here.
    EXPECT_EQ(m.image_to_ground.lat_den[0], r.LINE_DEN_COEFF[0]);
}

// Pleiades Neo: the direct model inverts the ground-to-image one to well
// under a pixel, which holds only with the right terms, offsets and order.
TEST(FormatsRead, DimapV3DirectModelInvertsTheInverse) {
    const std::string path = fixtures::rpc_sample("pleiades_neo_rpc.xml");
    if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
    const RpcModel m = vorrask::read_rpc(path);
    ASSERT_TRUE(m.has_image_to_ground);
    EXPECT_EQ(m.rpc.LINE_OFF, 6084.0);  // FIRST_ROW is 0
    ASSERT_TRUE(m.has_ground_domain && m.has_image_domain);
    EXPECT_EQ(m.image_domain.last_col, 11728.0);
    const vorrask::ImageToGround& d = m.image_to_ground;
    double worst = 0;
    // Takes 18 points, 3 by 3 by 2, inside the normalised range of -1 to 1. Points away from the
    // centre matter: at the centre only the constant terms count, and swapped higher terms would
    // not show.
    for (double fl : {-0.8, 0.0, 0.8})
        for (double fp : {-0.8, 0.0, 0.8})
            for (double fh : {-0.5, 0.5}) {
                const double lon = m.rpc.LONG_OFF + fl * m.rpc.LONG_SCALE;
                const double lat = m.rpc.LAT_OFF + fp * m.rpc.LAT_SCALE;
                const double h = m.rpc.HEIGHT_OFF + fh * m.rpc.HEIGHT_SCALE;
                double s = 0, l = 0;
                CLASS_RFM().BackProjectionRMF(m.rpc, &s, &l, lon, lat, h);
                // The image position is normalised with the direct model's own offsets and scales,
                // not with those of m.rpc. The order is row, column, height; with row and column
                // exchanged, the coefficients would be applied to the wrong terms.
                const vorrask::detail::Normalised n{(l - d.row_off) / d.row_scale,
                                                    (s - d.col_off) / d.col_scale,
                                                    (h - d.h_off) / d.h_scale};
                const double lon2 = d.lon_off + d.lon_scale * vorrask::detail::polynomial(d.lon_num, n) /
                                                    vorrask::detail::polynomial(d.lon_den, n);
                const double lat2 = d.lat_off + d.lat_scale * vorrask::detail::polynomial(d.lat_num, n) /
                                                    vorrask::detail::polynomial(d.lat_den, n);
                // degrees to pixels, roughly: scale ratio
                worst = std::max(worst, std::fabs(lon2 - lon) / m.rpc.LONG_SCALE * m.rpc.SAMP_SCALE);
                // Dividing by the ground scale and multiplying by the image scale turns degrees
                // into pixels. With a LINE_SCALE of 5000, an error of one millionth of LAT_SCALE
                // counts as 0.005 pixels, half of the limit below.
                worst = std::max(worst, std::fabs(lat2 - lat) / m.rpc.LAT_SCALE * m.rpc.LINE_SCALE);
            }
    EXPECT_LT(worst, 0.01) << "pixels";
}

// Files with several models: the first is read and the note says so.
TEST(FormatsRead, SeveralModelsSayWhichWasTaken) {
    const _rpc_2 r = formatstest::awkward_rpc();
    std::string dg = fixtures::dg_xml_of(r, 1.0);
    // "</RPB>" has 6 characters, and the seventh is the line end after it, so the copy starts on a
    // line of its own. The 14 for "</Global_RFM>" below is 13 characters and a line end in the
    // same way.
    const std::size_t rpb = dg.find("<RPB>"), end = dg.find("</RPB>") + 7;
    // The copy gets a 1 in front of its line offset, so that 500 would become 1500. Reading the
    // second model instead of the first then fails same_doubles.
    dg.insert(end, replace_all(dg.substr(rpb, end - rpb), "<LINEOFFSET>", "<LINEOFFSET>1"));
    std::string v2 = formatstest::dimap_v2_of(r);
    const std::size_t g = v2.find("<Global_RFM>"), g_end = v2.find("</Global_RFM>") + 14;
    v2.insert(g_end, replace_all(v2.substr(g, g_end - g), "<LINE_OFF>", "<LINE_OFF>1"));
    const struct {
        const char* name;
        std::string text;
        const char* said;
    } cases[] = {
        {"DigitalGlobe XML", dg, "2 RPB models; the first, element <IMAGE> (line 11), was read"},
        {"DIMAP v2", v2, "2 Global_RFM models; the first, element <Global_RFM> (line 8), was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RpcModel m = vorrask::parse_rpc(c.text, "x");
        EXPECT_TRUE(same_doubles(m.rpc, r));
        EXPECT_NE(m.note.find(c.said), std::string::npos) << m.note;
    }
}

// The container comes from the content: names that say otherwise change nothing.
TEST(FormatsRead, NamesDoNotDecide) {
    tooltest::Scratch dir;
    RpcModel m;
    m.rpc = formatstest::awkward_rpc();
    const struct {
        const char* file;
        RpcFormat format;
        std::string text;
    } cases[] = {
        {"image.RPB", RpcFormat::RpcText, vorrask::format_rpc(m, RpcFormat::RpcText)},
        {"image_rpc.txt", RpcFormat::Rpb, vorrask::format_rpc(m, RpcFormat::Rpb)},
        {"image.xml", RpcFormat::Vorrask, vorrask::format_rpc(m, RpcFormat::Vorrask)},
        {"RPC_PHR1A.txt", RpcFormat::DimapV2, formatstest::dimap_v2_of(m.rpc)},
        {"noname", RpcFormat::DigitalGlobeXml, fixtures::dg_xml_of(m.rpc, 1.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The text goes through a real file because read_rpc is given nothing but the path, and so
        // could be misled by the name.
        formatstest::spit(dir.path(c.file), c.text);
        const RpcModel got = vorrask::read_rpc(dir.path(c.file));
        EXPECT_EQ(got.format, c.format);
        EXPECT_TRUE(same_doubles(got.rpc, m.rpc));
    }
}

TEST(FormatsRead, ForcedFormat) {
    const _rpc_2 r = fixtures::realistic_rpc();
    vorrask::ReadOptions forced;
    forced.force_format = true;
    forced.format = RpcFormat::Rpb;
    const std::string own = vorrask::detail::format_rpc_text(r);
    // A forced format has to switch detection off: the text is valid in its own layout, and a
    // fallback to detection would read it without an error.
    EXPECT_THROW(vorrask::parse_rpc(own, "own.rpc", forced), vorrask::Error);
    forced.format = RpcFormat::DimapV3;
    try {
        vorrask::parse_rpc(formatstest::dimap_v2_of(r), "v2.xml", forced);
        ADD_FAILURE() << "a v2 document read as v3";
    } catch (const vorrask::Error& e) {
        // The message must name the element that v3 expects, which shows that the v3 reader ran
        // and did not find it.
        EXPECT_NE(std::string(e.what()).find("GroundtoImage_Values"), std::string::npos) << e.what();
    }
    forced.format = RpcFormat::Vorrask;
    EXPECT_EQ(vorrask::parse_rpc(own, "own.rpc", forced).format, RpcFormat::Vorrask);
}

TEST(FormatsRead, FormatNames) {
    // A new format belongs in this list, since its name must lead back to the same value.
    for (RpcFormat f : {RpcFormat::Vorrask, RpcFormat::RpcText, RpcFormat::Rpb, RpcFormat::DigitalGlobeXml,
                        RpcFormat::DimapV2, RpcFormat::DimapV3, RpcFormat::GdalRaster}) {
        RpcFormat back = RpcFormat::Vorrask;
        ASSERT_TRUE(vorrask::parse_format_name(vorrask::format_name(f), &back)) << vorrask::format_name(f);
        EXPECT_EQ(back, f);
    }
    RpcFormat f;
    // Capitals are not accepted in place of a format's name, and an empty name does not fall back
    // to a default.
    EXPECT_FALSE(vorrask::parse_format_name("RPB", &f));
    EXPECT_FALSE(vorrask::parse_format_name("", &f));
}

RpcModel model_of(const _rpc_2& r) {
    RpcModel m;
    m.rpc = r;
    return m;
}

// Bad files: the message names the file, the place and the field.
TEST(FormatsRead, BadFilesNameFilePlaceAndField) {
    const std::string key_text = vorrask::format_rpc(model_of(fixtures::realistic_rpc()), RpcFormat::RpcText);
    const std::string rpb = vorrask::format_rpc(model_of(fixtures::realistic_rpc()), RpcFormat::Rpb);
    const std::string dg = fixtures::dg_xml_of(fixtures::realistic_rpc(), 1.0);
    const std::string v2 = formatstest::dimap_v2_of(fixtures::realistic_rpc());
    const std::string own = vorrask::detail::format_rpc_text(fixtures::realistic_rpc());
    // Removes the text from the first match up to and including its line end. The start must be
    // the beginning of a line, hence the tab in "\tlongScale"; otherwise the rest of that line
    // would stay and join the next.
    auto without_line = [](const std::string& s, const std::string& start) {
        const std::size_t p = s.find(start);
        return s.substr(0, p) + s.substr(s.find('\n', p) + 1);
    };
    // With keep = 14 the loop runs 15 times: the first line end closes the line of the key, the
    // other 14 close one number each. The character before p is then the comma after the 14th
    // number, which is dropped. The old ");" and its line end, 3 characters, are skipped.
    auto cut_list = [](const std::string& s, const std::string& key, int keep) {
        std::size_t p = s.find(key);
        for (int i = 0; i <= keep; ++i) p = s.find('\n', p + 1);
        return s.substr(0, p - 1) + ");\n" + s.substr(s.find(");", p) + 3);  // without the comma
    };
    const struct {
        const char* name;
        std::string text;
        // Each part is searched for separately, so all of them must occur but their order is not
        // checked.
        std::vector<std::string> said;
    } cases[] = {
        {"key text: missing coefficient", without_line(key_text, "LINE_DEN_COEFF_7:"),
         {"bad.rpc: ", "LINE_DEN_COEFF_7 is missing"}},
        {"key text: duplicated key", key_text + "LAT_OFF: 12\n",
         {"bad.rpc: line 91: ", "LAT_OFF is given twice (first at line 3)"}},
        {"key text: non-numeric value", replace_all(key_text, "SAMP_SCALE: ", "SAMP_SCALE: x"),
         {"line 7: ", "SAMP_SCALE holds \"x"}},
        {"key text: NaN", replace_all(key_text, "SAMP_SCALE: ", "SAMP_SCALE: nan"), {"line 7: ", "not a finite number"}},
        {"key text: two numbers", replace_all(key_text, "LAT_OFF: ", "LAT_OFF: 1 "),
         {"line 3: ", "LAT_OFF holds", "not one number and a unit"}},
        {"key text: a line without a key", key_text + "garbage\n", {"line 91: ", "expected \"KEY: value\""}},
        {"rpb: truncated list", cut_list(rpb, "sampNumCoef", 14),
         {"bad.rpc: line 57: ", "the list of sampNumCoef holds 14 numbers, expected 20"}},
        {"rpb: list never closed", rpb.substr(0, rpb.find("sampDenCoef") + 40),
         {"line 78: ", "the list of sampDenCoef is not closed"}},
        {"rpb: duplicated key", replace_all(rpb, "\theightScale", "\tlatOffset = 3;\n\theightScale"),
         {"line 14: ", "latOffset is given twice (first at line 7)"}},
        {"rpb: non-numeric", replace_all(rpb, "lineScale = ", "lineScale = abc"), {"line 10: ", "lineScale holds \"abc"}},
        {"rpb: missing key", without_line(rpb, "\tlongScale"), {"group IMAGE (line 4)", "longScale is missing"}},
        {"rpb: no IMAGE group", "satId = \"X\";\nEND;\n", {"no BEGIN_GROUP = IMAGE"}},
        {"xml without an RPC", "<?xml version=\"1.0\"?>\n<isd><IMD><IMAGE/></IMD></isd>\n",
         {"bad.rpc: ", "an XML without an RPC model"}},
        {"xml not well-formed", "<?xml version=\"1.0\"?>\n<Dimap_Document>\n<Inverse_Model>\n</Dimap>",
         {"line 4: ", "not well-formed XML"}},
        {"dg xml: truncated list", replace_all(dg, " " + fixtures::number(fixtures::realistic_rpc().SAMP_NUM_COEFF[19]) + "<", "<"),
         {"element <SAMPNUMCOEF> (line ", "holds 19 numbers, expected 20"}},
        {"dg xml: missing field", replace_all(dg, "HEIGHTSCALE>", "HEIGHTSCALX>"),
         {"element <IMAGE> (line 11)", "HEIGHTSCALE is missing"}},
        {"dg xml: non-numeric", replace_all(dg, "<LATSCALE>", "<LATSCALE>deg"), {"element <LATSCALE> (line 21)", "not a finite number"}},
        {"dimap: missing coefficient", replace_all(v2, "<SAMP_DEN_COEFF_20>" + fixtures::number(fixtures::realistic_rpc().SAMP_DEN_COEFF[19]) + "</SAMP_DEN_COEFF_20>\n<LINE_NUM", "<LINE_NUM"),
         {"element <Inverse_Model> (line ", "SAMP_DEN_COEFF_20 is missing"}},
        {"dimap: duplicated element", replace_all(v2, "<LINE_OFF>", "<LINE_OFF>1</LINE_OFF><LINE_OFF>"),
         {"element <LINE_OFF>", "LINE_OFF is given twice"}},
        {"own layout: truncated", own.substr(0, own.find("SAMP_NUM_COEFF_4 ")),
         {"bad.rpc: line 54: ", "it ends before SAMP_NUM_COEFF_4"}},
        {"own layout: a word for a number", replace_all(own, "LINE_DEN_COEFF_2 ", "LINE_DEN_COEFF_2 x"),
         {"bad.rpc: line 32: ", "no key and number for LINE_DEN_COEFF_2"}},
        {"empty", "", {"bad.rpc: line 1: ", "it ends before LINE_OFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string e = read_error(c.text);
        // read_error returns an empty string when nothing was thrown. The assertion ends the test
        // there, so later cases do not run.
        ASSERT_FALSE(e.empty()) << "read without an error";
        for (const std::string& part : c.said) EXPECT_NE(e.find(part), std::string::npos) << e;
    }
}

TEST(FormatsRead, FileErrors) {
    tooltest::Scratch dir;
    const std::string missing = dir.path("absent_rpc.txt");
    try {
        vorrask::read_rpc(missing);
        ADD_FAILURE();
    } catch (const vorrask::Error& e) {
        EXPECT_NE(std::string(e.what()).find(missing + ": cannot be read"), std::string::npos) << e.what();
    }
    // On Linux a folder can often be opened for reading and fails only at the first read, so a
    // check of the open alone may not be enough.
    EXPECT_THROW(vorrask::read_rpc(dir.path()), vorrask::Error);  // a folder
    EXPECT_THROW(vorrask::read_rpc(""), vorrask::Error);
}

}  // namespace
