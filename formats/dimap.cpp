// Airbus DIMAP RPC XML. v2 (Pleiades 1A/1B, SPOT 6/7): Global_RFM holds
// Direct_Model (image to ground), Inverse_Model (ground to image) and
// RFM_Validity; its pixels count from 1. v3 (Pleiades Neo): RFM_Validity,
// GroundtoImage_Values and ImagetoGround_Values; pixels count from the
// validity domain's FIRST_COL/FIRST_ROW (0 on Pleiades Neo).
#include <algorithm>
#include <cstring>

#include "formats/text_lines.h"
#include "formats/xml_support.h"

namespace vorrask::detail {

namespace {

// One number of a validity domain, where it is there.
bool domain_value(const XmlSource& xml, const pugi::xml_node& domain, const char* name,
                  RpcFields& fields, double* out) {
    // Returns false and leaves *out alone when the element is absent, so callers can preset a
    // default. An element that is present but repeated or not a finite number is an error, not an
    // absence.
    const pugi::xml_node n = domain.child(name);
    if (!n) return false;
    if (n.next_sibling(name)) fields.fail(xml.place(n), std::string(name) + " is given twice");
    if (!parse_number(element_text(n), out))
        fields.fail(xml.place(n), std::string(name) + " holds " + quoted(element_text(n)) +
                                      ", which is not a finite number");
    return true;
}

// The image-to-ground coefficients: v2 names them as the ground-to-image
// ones (SAMP_* give longitude, LINE_* latitude), v3 LON_* and LAT_*. One
// pass over the elements, each name mapped to its ground-to-image slot.
void read_direct(const XmlSource& xml, const pugi::xml_node& model, bool v3, ImageToGround* d) {
    // A separate set of fields from the one in read_dimap: the v2 names are the same in both
    // directions, so sharing one set would make each coefficient look like a duplicate.
    RpcFields fields(xml.source(), xml.text());
    for (pugi::xml_node child : model.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = child.name();
        char mapped[40];
        if (v3) {
            const bool lon = name.substr(0, 4) == "LON_", lat = name.substr(0, 4) == "LAT_";
            // The size limit keeps the rewritten name, one character longer than the original,
            // within `mapped`: at most 31 of its 40 bytes.
            if ((!lon && !lat) || name.size() > 30) continue;
            // Swaps a four-character prefix for a five-character one and copies the rest behind
            // it: "LON_NUM_COEFF_7" becomes "SAMP_NUM_COEFF_7", which rpc_field_index knows as
            // slot 56. The result has no terminator, hence the explicit length in the view.
            std::memcpy(mapped, lon ? "SAMP_" : "LINE_", 5);
            std::memcpy(mapped + 5, name.data() + 4, name.size() - 4);
            name = std::string_view(mapped, name.size() + 1);
        }
        const int field = rpc_field_index(name);
        // Anything but a coefficient is skipped here; the offsets and scales are filled in by
        // read_dimap from the ground-to-image record.
        if (field < kLineNum || field >= kErrBias) continue;
        fields.set_text(field, element_text(child), xml.place(child), [&child] { return child.name(); });
    }
    // The names for messages, with v2 in column 0 and v3 in column 1, so `v3` serves as the index.
    // The rows follow the slot order of the blocks, and `out` below must keep the same order.
    const char* const names[4][2] = {{"LINE_NUM_COEFF_", "LAT_NUM_COEFF_"},
                                     {"LINE_DEN_COEFF_", "LAT_DEN_COEFF_"},
                                     {"SAMP_NUM_COEFF_", "LON_NUM_COEFF_"},
                                     {"SAMP_DEN_COEFF_", "LON_DEN_COEFF_"}};
    double* const out[4] = {d->lat_num, d->lat_den, d->lon_num, d->lon_den};
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 20; ++k) {
            const int field = kLineNum + 20 * b + k;
            if (!fields.has(field))
                fields.fail(xml.place(model), names[b][v3] + std::to_string(k + 1) + " is missing");
            out[b][k] = fields.get(field);
        }
}

}  // namespace

// Reads the ground-to-image model first, moves its pixel origin, and then derives the domains and
// the image-to-ground model from the result. Only the ground-to-image part and RFM_Validity are
// required.
RpcModel read_dimap(const XmlSource& xml, const pugi::xml_document& doc, RpcFormat version) {
    const bool v3 = version == RpcFormat::DimapV3;
    const pugi::xml_node inverse = XmlSource::find(doc, v3 ? "GroundtoImage_Values" : "Inverse_Model");
    // The validity and image-to-ground elements are looked up under the same parent, so that all
    // parts come from one model even when the file holds several.
    const pugi::xml_node global = inverse.parent();
    RpcFields fields(xml.source(), xml.text());
    const pugi::xml_node validity = global.child("RFM_Validity");
    if (!validity) fields.fail(xml.place(global), "RFM_Validity is missing");
    read_named_children(xml, validity, fields);
    // Offsets and scales come from the validity element and coefficients from the inverse one,
    // gathered into one set.
    read_named_children(xml, inverse, fields);
    // A missing field is named with the element it belongs in.
    for (int f = 0; f < kRequiredFields; ++f)
        if (!fields.has(f)) fields.fail(xml.place(f < kLineNum ? validity : inverse), rpc_field_name(f) + " is missing");
    RpcModel m;
    // The scope can stay empty because the loop above has already reported a missing required
    // field.
    fields.fill(&m, "");

    // Pixels to Vorrask's convention: v2 counts from 1, v3 from FIRST_COL/FIRST_ROW.
    double first_col = 1, first_row = 1;
    // first_col and first_row are the file's numbers for the first pixel, subtracted below from
    // pixel positions. With v2, a SAMP_OFF of 15000 becomes 14999; with v3 and a FIRST_COL of 0 it
    // stays 15000.
    const pugi::xml_node image_domain =
        validity.child(v3 ? "ImagetoGround_Validity_Domain" : "Direct_Model_Validity_Domain");
    double last_col = 0, last_row = 0;
    if (v3) {
        first_col = first_row = 0;
        // Each axis keeps its 0 when its element is absent.
        if (image_domain) {
            domain_value(xml, image_domain, "FIRST_COL", fields, &first_col);
            domain_value(xml, image_domain, "FIRST_ROW", fields, &first_row);
        }
    }
    if (image_domain) {
        double fc = 0, fr = 0;
        // The domain is taken over only when all four bounds are there; otherwise has_image_domain
        // isn't set here.
        const bool all = domain_value(xml, image_domain, "FIRST_COL", fields, &fc) &&
                         domain_value(xml, image_domain, "FIRST_ROW", fields, &fr) &&
                         domain_value(xml, image_domain, "LAST_COL", fields, &last_col) &&
                         domain_value(xml, image_domain, "LAST_ROW", fields, &last_row);
        if (all) {
            m.has_image_domain = true;
            // The bounds get the same shift as the offsets, so both count from the same origin. In
            // v2, columns 1 to 30000 become 0 to 29999.
            m.image_domain.first_col = fc - first_col;
            m.image_domain.first_row = fr - first_row;
            m.image_domain.last_col = last_col - first_col;
            m.image_domain.last_row = last_row - first_row;
        }
    }
    // Only the offsets move; scales are lengths and don't depend on where counting starts. This
    // has to happen before the offsets are copied into image_to_ground below.
    m.rpc.SAMP_OFF -= first_col;
    m.rpc.LINE_OFF -= first_row;

    const pugi::xml_node ground_domain =
        validity.child(v3 ? "GroundtoImage_Validity_Domain" : "Inverse_Model_Validity_Domain");
    if (ground_domain) {
        double lon[2], lat[2];
        if (domain_value(xml, ground_domain, "FIRST_LON", fields, &lon[0]) &&
            domain_value(xml, ground_domain, "LAST_LON", fields, &lon[1]) &&
            domain_value(xml, ground_domain, "FIRST_LAT", fields, &lat[0]) &&
            domain_value(xml, ground_domain, "LAST_LAT", fields, &lat[1])) {
            m.has_ground_domain = true;
            // FIRST and LAST follow the file's order, which may run downwards, as latitude does
            // from north to south, so each pair is sorted into min and max.
            m.ground_domain.min_lon = std::min(lon[0], lon[1]);
            m.ground_domain.max_lon = std::max(lon[0], lon[1]);
            m.ground_domain.min_lat = std::min(lat[0], lat[1]);
            m.ground_domain.max_lat = std::max(lat[0], lat[1]);
        }
    }

    const pugi::xml_node direct = global.child(v3 ? "ImagetoGround_Values" : "Direct_Model");
    // An absent element has no children in pugixml, so it ends up here as no coefficients, as does
    // an element without any. Once one coefficient is present, read_direct demands all 80.
    bool direct_has_coefficients = false;
    for (pugi::xml_node c : direct.children())
        if (std::strstr(c.name(), "_COEFF_")) direct_has_coefficients = true;
    if (direct_has_coefficients) {
        ImageToGround& d = m.image_to_ground;
        read_direct(xml, direct, v3, &d);
        const _rpc_2& r = m.rpc;
        // Both directions share one set of offsets and scales. They are taken from the record
        // after the pixel shift, so the two models agree on the pixel origin.
        d.col_off = r.SAMP_OFF, d.col_scale = r.SAMP_SCALE;
        d.row_off = r.LINE_OFF, d.row_scale = r.LINE_SCALE;
        d.h_off = r.HEIGHT_OFF, d.h_scale = r.HEIGHT_SCALE;
        d.lon_off = r.LONG_OFF, d.lon_scale = r.LONG_SCALE;
        d.lat_off = r.LAT_OFF, d.lat_scale = r.LAT_SCALE;
        m.has_image_to_ground = true;
    }

    int models = 0;
    // Counting starts at the model that was read and goes on through its later siblings named
    // Global_RFM.
    for (pugi::xml_node g = global; g; g = g.next_sibling("Global_RFM")) ++models;
    if (models > 1)
        m.note = "the file holds " + std::to_string(models) + " Global_RFM models; the first, " +
                 xml.describe(global) + ", was read";
    return m;
}

}  // namespace vorrask::detail
