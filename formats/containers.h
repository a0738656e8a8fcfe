// The readers and writers of each RPC container (one file each), behind the
// public functions of vorrask/rpc_model.hpp.
#ifndef VORRASK_FORMATS_CONTAINERS_H
#define VORRASK_FORMATS_CONTAINERS_H

#include <string>
#include <string_view>

#include "vorrask/rpc_model.hpp"

namespace vorrask::detail {

// The container a text is in, from its content alone. XML is told apart
// by its reader (which of the XML containers it holds).
enum class Container { kXml, kRpb, kKeyText, kVorrask };
Container detect_container(std::string_view text);

// "KEY: value [unit]" text, keys in any order (rpc_text.cpp).
RpcModel read_key_text(std::string_view text, const std::string& source);
// GDAL's _RPC.TXT layout: ERR_BIAS and ERR_RAND first where known.
std::string write_key_text(const RpcModel& model);

// DigitalGlobe .RPB (rpb.cpp).
RpcModel read_rpb(std::string_view text, const std::string& source);
std::string write_rpb(const RpcModel& model);

// The XML containers: DigitalGlobe product XML, DIMAP v2 and v3
// (xml_rpc.cpp). `forced`, when not null, is the one to accept.
RpcModel read_xml(std::string_view text, const std::string& source, const RpcFormat* forced);

// The project's own layout through the legacy reader and writer (vorrask_layout.cpp).
RpcModel read_vorrask_layout(std::string_view text, const std::string& source);
std::string write_vorrask_layout(const RpcModel& model);

}  // namespace vorrask::detail

#endif
