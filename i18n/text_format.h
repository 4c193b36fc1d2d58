#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace curatrix {

// Puts arguments into a text: each "%s" takes the next argument, in order, "%%" stands for
// "%". Replaced text is not read again, so an argument that holds "%s" stays as it is; a
// placeholder without an argument is kept.
//   FormatText(GetString("The file %s cannot be read: %s"), {path, reason})
std::string FormatText(std::string_view pattern, const std::vector<std::string>& arguments);

}  // namespace curatrix
