// What the XML readers share: pugixml documents whose elements know their
// line, the RPC fields read from child elements.
#ifndef VORRASK_FORMATS_XML_SUPPORT_H
#define VORRASK_FORMATS_XML_SUPPORT_H

#include <pugixml.hpp>

#include <cstring>

#include <string>
#include <string_view>

#include "formats/fields.h"

namespace vorrask::detail {

class XmlSource {
public:
    XmlSource(std::string_view text, const std::string& source) : text_(text), source_(source) {}

    // Where an element is; in words "element <NAME> (line N)".
    static Place place(const pugi::xml_node& node) {
        Place p;
        p.element = node.name();
        p.offset = static_cast<std::size_t>(node.offset_debug());
        return p;
    }
    std::string describe(const pugi::xml_node& node) const {
        return "element <" + std::string(node.name()) + "> (" +
               line_place(line_of_offset(text_, static_cast<std::size_t>(node.offset_debug()))) + ")";
    }
    std::string_view text() const { return text_; }
    const std::string& source() const { return source_; }

    // The first element below `node` (at any depth) with this name.
    static pugi::xml_node find(const pugi::xml_node& node, const char* name) {
        return node.find_node([name](const pugi::xml_node& n) {
            return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
        });
    }
    // The number of such elements.
    static int count(const pugi::xml_node& node, const char* name) {
        int n = 0;
        for (pugi::xml_node it = find(node, name); it; it = it.next_sibling(name)) ++n;
        return n;
    }

private:
    std::string_view text_;
    const std::string& source_;
};

// The text of an element, trimmed.
std::string_view element_text(const pugi::xml_node& node);

// The RPC text-named fields (LINE_OFF, SAMP_NUM_COEFF_3, ...) among the
// child elements of `parent`, into `fields`.
void read_named_children(const XmlSource& xml, const pugi::xml_node& parent, RpcFields& fields);

// The DigitalGlobe product XML, DIMAP v2 and v3 readers, on a parsed document.
bool has_dg_rpc(const pugi::xml_document& doc);
RpcModel read_dg_xml(const XmlSource& xml, const pugi::xml_document& doc);
RpcModel read_dimap(const XmlSource& xml, const pugi::xml_document& doc, RpcFormat version);

}  // namespace vorrask::detail

#endif
