#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace curatrix {

// Puts arguments into a text that a translation may reorder: "%1" to "%9" stand for the
// arguments in the order given, "%%" for "%". Replaced text is not read again, so an
// argument that holds "%2" stays as it is. Placeholders without an argument are kept.
//   FormatText(GetString("The file %1 cannot be read: %2"), {path, reason})
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> arguments);

}  // namespace curatrix
