#pragma once

#include "formats/lom_record.h"
#include "formats/xml_output.h"
#include "formats/xml_writer.h"

namespace curatrix {

// Writes one lom:lom element. Manifests declare the namespaces on their root and pass true;
// a stand-alone metadata file passes false and the element declares them itself.
// The first failing writer operation stops the element and its status is returned.
[[nodiscard]] HResult WriteLom(IORVANXMLWriter& writer, const LomRecord& record,
                               bool namespaces_declared);
// The same element appended to an output.
void AppendLom(XmlOutput& out, const LomRecord& record, bool namespaces_declared);

// The element name under lom:lifeCycle that carries the creation date. Readers also take
// "gallery:creationdate"; writing the name they read first means what is written comes back.
inline constexpr std::string_view kCreationDateElement = "orvangallery:creationdatetime";

}  // namespace curatrix
