/*
 * Keeps faults in the order they arrive and renders one fault as a single "where: what: why" line,
 * with control characters escaped in each part.
 */
#include "publish/publish_fault.h"

#include <utility>

#include "platform/text.h"

namespace curatrix {

void PublishFaults::Add(std::string where, std::string what, std::string why) {
    faults_.push_back({std::move(where), std::move(what), std::move(why)});
}

std::string FaultLine(const PublishFault& fault) {
    return EscapeControlCharacters(fault.where) + ": " + EscapeControlCharacters(fault.what) +
           ": " + EscapeControlCharacters(fault.why);
}

}  // namespace curatrix
