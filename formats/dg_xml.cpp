// DigitalGlobe/Maxar product XML: the model is the RPB/IMAGE element
// (LINEOFFSET ..., LINENUMCOEFList/LINENUMCOEF with 20 numbers); the other
// IMAGE elements of such a file (IMD/IMAGE, ...) describe other things.
#include <cstring>

#include "formats/text_lines.h"
#include "formats/xml_support.h"

namespace vorrask::detail {

namespace {

// Ties an element name, matched exactly and with case, to its slot in RpcFields.
struct DgKey {
    const char* name;
    int field;
};
constexpr DgKey kScalars[] = {
    {"ERRBIAS", kErrBias},          {"ERRRAND", kErrRand},         {"LINEOFFSET", kLineOff},
    {"SAMPOFFSET", kSampOff},       {"LATOFFSET", kLatOff},        {"LONGOFFSET", kLongOff},
    {"HEIGHTOFFSET", kHeightOff},   {"LINESCALE", kLineScale},     {"SAMPSCALE", kSampScale},
    {"LATSCALE", kLatScale},        {"LONGSCALE", kLongScale},     {"HEIGHTSCALE", kHeightScale},
};
// A coefficient block: `list` is the wrapping element, `item` the child whose text holds the
// numbers, and `field` the slot of the first one. Number n, counted from 0, goes to slot field +
// n.
struct DgList {
    const char* list;
    const char* item;
    int field;
};
constexpr DgList kLists[] = {{"LINENUMCOEFList", "LINENUMCOEF", kLineNum},
                             {"LINEDENCOEFList", "LINEDENCOEF", kLineDen},
                             {"SAMPNUMCOEFList", "SAMPNUMCOEF", kSampNum},
                             {"SAMPDENCOEFList", "SAMPDENCOEF", kSampDen}};

// Turns a slot back into this file's own wording, so that a missing value is reported under a name
// the user can search for. Slot 34 lies in the block that starts at 30, so it becomes
// "LINEDENCOEFList/LINEDENCOEF number 5".
std::string dg_label(int field) {
    for (const DgKey& k : kScalars)
        if (k.field == field) return k.name;
    for (const DgList& l : kLists)
        if (field >= l.field && field < l.field + 20)
            return std::string(l.list) + "/" + l.item + " number " + std::to_string(field - l.field + 1);
    return rpc_field_name(field);
}

// The RPB elements that hold an IMAGE child, in document order.
pugi::xml_node first_rpb_image(const pugi::xml_node& root, int* count) {
    pugi::xml_node first;
    *count = 0;
    // The predicate returns false for every node, so the search doesn't stop at the first match
    // and the count covers the whole tree.
    root.find_node([&](const pugi::xml_node& n) {
        if (n.type() == pugi::node_element && std::strcmp(n.name(), "RPB") == 0 && n.child("IMAGE")) {
            if (!first) first = n.child("IMAGE");
            ++*count;
        }
        return false;
    });
    return first;
}

}  // namespace

bool has_dg_rpc(const pugi::xml_document& doc) {
    int n = 0;
    return static_cast<bool>(first_rpb_image(doc, &n));
}

// Collects the fields of the first model in whatever order its elements come; fill() then checks
// that none of the 90 required ones is absent. Elements named in neither table are skipped.
RpcModel read_dg_xml(const XmlSource& xml, const pugi::xml_document& doc) {
    int models = 0;
    const pugi::xml_node image = first_rpb_image(doc, &models);
    RpcFields fields(xml.source(), xml.text());
    for (pugi::xml_node child : image.children()) {
        if (child.type() != pugi::node_element) continue;
        for (const DgKey& k : kScalars)
            if (std::strcmp(child.name(), k.name) == 0)
                fields.set_text(k.field, element_text(child), xml.place(child), [&k] { return k.name; });
        for (const DgList& l : kLists) {
            if (std::strcmp(child.name(), l.list) != 0) continue;
            // A list that was read has filled its first slot, so that slot alone shows whether the
            // list came before.
            if (fields.has(l.field)) fields.fail(xml.place(child), std::string(l.list) + " is given twice");
            const pugi::xml_node item = child.child(l.item);
            if (!item) fields.fail(xml.place(child), std::string(l.list) + " holds no " + l.item);
            if (item.next_sibling(l.item)) fields.fail(xml.place(child), std::string(l.list) + " holds " + l.item + " twice");
            std::string_view rest = element_text(item);
            int n = 0;
            for (std::string_view w = take_word(&rest); !w.empty(); w = take_word(&rest), ++n) {
                auto label = [&l, n] { return std::string(l.item) + " number " + std::to_string(n + 1); };
                // This must come before the store: slot l.field + 20 belongs to the next block, so
                // a 21st LINENUMCOEF number would land in slot 30, the first of LINEDENCOEF.
                if (n == 20) fields.fail(xml.place(item), std::string(l.item) + " holds more than 20 numbers");
                fields.set_text(l.field + n, w, xml.place(item), label);
            }
            // Too few numbers are reported here with their count, before fill() would name just
            // the first empty slot.
            if (n != 20)
                fields.fail(xml.place(item), std::string(l.item) + " holds " + std::to_string(n) +
                                                 " numbers, expected 20");
        }
    }
    RpcModel m;
    fields.fill(&m, xml.describe(image), dg_label);
    if (models > 1)
        m.note = "the file holds " + std::to_string(models) + " RPB models; the first, " +
                 xml.describe(image) + ", was read";
    return m;
}

}  // namespace vorrask::detail
