// GDAL's RPC metadata keys onto the record: a record written as metadata text
// reads back to its bits, and each kind of bad item is refused naming the
// source and the field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "vorrask/gdal_metadata.hpp"

namespace {

// Seventeen significant digits let any finite double read back to the same value, which the bit
// comparison below needs. The longest such text has 24 characters (sign, 17 digits, point, e-308),
// so 40 bytes hold it.
std::string full(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Joins exactly 20 values with single spaces, so c must point to at least 20 doubles.
std::string list(const double* c) {
    std::string s;
    for (int k = 0; k < 20; ++k) s += (k ? " " : "") + full(c[k]);
    return s;
}

// The order matters to the caller that edits by position: items[0] is LINE_OFF and items[1] is
// SAMP_OFF. Correction terms are not among the items, so a test that wants them appends them.
vorrask::MetadataItems items_of(const _rpc_2& r) {
    return {{"LINE_OFF", full(r.LINE_OFF)},
            {"SAMP_OFF", full(r.SAMP_OFF)},
            {"LAT_OFF", full(r.LAT_OFF)},
            {"LONG_OFF", full(r.LONG_OFF)},
            {"HEIGHT_OFF", full(r.HEIGHT_OFF)},
            {"LINE_SCALE", full(r.LINE_SCALE)},
            {"SAMP_SCALE", full(r.SAMP_SCALE)},
            {"LAT_SCALE", full(r.LAT_SCALE)},
            {"LONG_SCALE", full(r.LONG_SCALE)},
            {"HEIGHT_SCALE", full(r.HEIGHT_SCALE)},
            {"LINE_NUM_COEFF", list(r.LINE_NUM_COEFF)},
            {"LINE_DEN_COEFF", list(r.LINE_DEN_COEFF)},
            {"SAMP_NUM_COEFF", list(r.SAMP_NUM_COEFF)},
            {"SAMP_DEN_COEFF", list(r.SAMP_DEN_COEFF)}};
}

// Replaces the value of a key, removes the item when value is null, or appends the item when the
// key is absent. Keys are compared with their case.
void set(vorrask::MetadataItems& items, const std::string& key, const char* value) {
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->first == key) {
            if (value)
                it->second = value;
            else
                items.erase(it);
            // Leaving at once is required after the erase, which invalidates the iterator.
            return;
        }
    if (value) items.emplace_back(key, value);
}

// Gives an empty string when the items are accepted, so a case that wrongly passes fails on the
// text searches of its caller.
std::string error_of(const vorrask::MetadataItems& items) {
    try {
        vorrask::rpc_from_gdal_metadata(items, "scene.tif");
    } catch (const vorrask::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(GdalMetadata, TextOfTheRecordReadsBackToItsBits) {
    _rpc_2 r = fixtures::with_correction(fixtures::realistic_rpc(), 2);
    vorrask::MetadataItems items = items_of(r);
    const char* corr[] = {"CL0", "CLS", "CLL", "CS0", "CSS", "CSL"};
    // The loop reads six consecutive doubles starting at CL0, so corr has to list the names in the
    // order in which the record stores them.
    const double* c = &r.CL0;
    for (int k = 0; k < 6; ++k) items.emplace_back(corr[k], full(c[k]));
    // Keys in any case, unit words after numbers, other keys: as GDAL keeps them.
    items[0].first = "line_off";
    items[1].second += " pixels";
    items.emplace_back("IRRELEVANT", "whatever");
    items.emplace_back("ERR_BIAS", "4.98");
    // All four bounds are given because a partial extent is refused, as the last case of the next
    // test shows. Heights have no item here, hence the NaN expected for min_h.
    for (const char* key : {"MIN_LONG", "MAX_LONG", "MIN_LAT", "MAX_LAT"})
        items.emplace_back(key, "34.5");
    const vorrask::RpcModel m = vorrask::rpc_from_gdal_metadata(items, "scene.tif");
    // Comparing bytes is stricter than comparing values: it tells -0.0 from 0.0 and covers the
    // reserved part of the record too.
    EXPECT_EQ(std::memcmp(&m.rpc, &r, sizeof r), 0);
    EXPECT_EQ(m.err_bias, 4.98);
    EXPECT_TRUE(std::isnan(m.err_rand));
    EXPECT_TRUE(m.has_ground_domain);
    EXPECT_EQ(m.ground_domain.max_lat, 34.5);
    EXPECT_TRUE(std::isnan(m.ground_domain.min_h));
    EXPECT_EQ(m.source, "scene.tif");
}

TEST(GdalMetadata, BadItemsNameTheSourceAndTheField) {
    struct Change {
        const char* key;
        const char* value;  // nullptr: the item is left out
    };
    struct Case {
        const char* what;
        // A case with one change leaves the second entry zero-initialised; its null key makes the
        // loop below skip it.
        Change change[2];
        const char* expected;
    };
    // Each expected text is a fragment of the message. For a list the message quotes the offending
    // word alone: nineteen ones followed by inf must report "inf", not the whole list. A
    // single-number field tolerates a trailing unit word, as the test above shows, but not a
    // second number.
    const Case cases[] = {
        {"missing", {{"LAT_SCALE", nullptr}}, "scene.tif: RPC metadata field LAT_SCALE is missing"},
        {"several missing",
         {{"LAT_SCALE", nullptr}, {"SAMP_DEN_COEFF", nullptr}},
         "fields LAT_SCALE, SAMP_DEN_COEFF are missing"},
        {"word", {{"SAMP_SCALE", "wide"}}, "SAMP_SCALE holds \"wide\""},
        {"glued", {{"LAT_OFF", "12.5x"}}, "LAT_OFF holds \"12.5x\""},
        {"not finite", {{"HEIGHT_OFF", "nan"}}, "HEIGHT_OFF holds \"nan\""},
        {"infinite coefficient after a number",
         {{"LINE_NUM_COEFF", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 inf"}},
         "LINE_NUM_COEFF holds \"inf\", which is not a finite number"},
        {"short list",
         {{"SAMP_DEN_COEFF", "1 2 3"}},
         "SAMP_DEN_COEFF holds 3 numbers, expected 20"},
        {"long list",
         {{"SAMP_DEN_COEFF", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21"}},
         "SAMP_DEN_COEFF holds more than 20 numbers"},
        {"two numbers for one", {{"LINE_OFF", "1 2"}}, "LINE_OFF holds more than 1 numbers"},
        {"bad correction", {{"CS0", "x"}}, "CS0 holds \"x\""},
        {"ground extent in part",
         {{"MIN_LONG", "108"}, {"MAX_LAT", "34"}},
         "ground extent needs all of MIN_LONG, MAX_LONG, MIN_LAT, MAX_LAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorrask::MetadataItems items = items_of(fixtures::realistic_rpc());
        for (const Change& ch : c.change)
            if (ch.key) set(items, ch.key, ch.value);
        // The untouched items are valid, so the error can come only from the changes of this case.
        const std::string e = error_of(items);
        EXPECT_NE(e.find("scene.tif: RPC metadata "), std::string::npos) << e;
        EXPECT_NE(e.find(c.expected), std::string::npos) << e;
    }
}
