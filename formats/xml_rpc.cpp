// The XML containers: one parse with pugixml, then the reader of the
// container the document holds.
#include "formats/containers.h"
#include "formats/text_lines.h"
#include "formats/xml_support.h"

namespace vorrask::detail {

// Parses an XML text once, decides which RPC container it holds and passes the document to the
// reader for that container. read_xml looks for the marking elements of the three kinds, obeys a
// forced format if one is given, and stamps format and source on the model it gets back. The two
// helpers at the top give XML readers trimmed element text and the fields stored under RPC text
// names.
std::string_view element_text(const pugi::xml_node& node) { return trimmed(node.child_value()); }

void read_named_children(const XmlSource& xml, const pugi::xml_node& parent, RpcFields& fields) {
    for (pugi::xml_node child : parent.children()) {
        // Comments and text between the elements are nodes too and have no field name.
        if (child.type() != pugi::node_element) continue;
        const int field = rpc_field_index(child.name());
        if (field < 0 || field >= kErrBias) continue;  // DIMAP's ERR_BIAS_* are per axis, not metres
        fields.set_text(field, element_text(child), xml.place(child), [&child] { return child.name(); });
    }
}

namespace {

const char* xml_kind(RpcFormat f) {
    switch (f) {
        case RpcFormat::DigitalGlobeXml: return "an RPB/IMAGE element (DigitalGlobe product XML)";
        case RpcFormat::DimapV2: return "an Inverse_Model element (DIMAP v2)";
        default: return "a GroundtoImage_Values element (DIMAP v3)";
    }
}

}  // namespace

RpcModel read_xml(std::string_view text, const std::string& source, const RpcFormat* forced) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    // The parser reports a byte offset, which is turned into a line for the message.
    if (!parsed)
        fail_at(source, line_place(line_of_offset(text, static_cast<std::size_t>(parsed.offset))),
                std::string("not well-formed XML: ") + parsed.description());
    const XmlSource xml(text, source);
    const bool dg = has_dg_rpc(doc);
    const bool v3 = XmlSource::find(doc, "GroundtoImage_Values");
    const bool v2 = XmlSource::find(doc, "Inverse_Model");
    RpcFormat format;
    // A forced format must still be present in the document. Without one the order of the tests
    // decides: a document holding both DIMAP elements is read as v3, and DigitalGlobe goes before
    // either.
    if (forced) {
        format = *forced;
        const bool present = format == RpcFormat::DigitalGlobeXml ? dg : format == RpcFormat::DimapV2 ? v2 : v3;
        if (!present) fail_at(source, "", std::string("an XML without ") + xml_kind(format));
    } else if (dg) {
        format = RpcFormat::DigitalGlobeXml;
    } else if (v3) {
        format = RpcFormat::DimapV3;
    } else if (v2) {
        format = RpcFormat::DimapV2;
    } else {
        fail_at(source, "",
                "an XML without an RPC model: no RPB/IMAGE (DigitalGlobe), Inverse_Model (DIMAP v2) "
                "or GroundtoImage_Values (DIMAP v3) element");
    }
    RpcModel m = format == RpcFormat::DigitalGlobeXml ? read_dg_xml(xml, doc) : read_dimap(xml, doc, format);
    m.format = format;
    m.source = source;
    return m;
}

}  // namespace vorrask::detail
