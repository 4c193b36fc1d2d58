#pragma once

#include <string>
#include <string_view>

namespace curatrix {

// True when the text starts with a URL scheme followed by "://". A drive path such as "C:\"
// is not a web address, nor is a plain folder path.
[[nodiscard]] bool IsWebAddress(std::string_view text);

// True when the text is an address of the https scheme (in any case).
[[nodiscard]] bool IsHttpsAddress(std::string_view text);

// Percent-encodes a file name for use in a download URL: "\" becomes "/", a space becomes
// "%20", unreserved characters and ":/" are kept, every other byte of the UTF-8 text becomes
// "%" with two upper-case hexadecimal digits.
std::string EncodeUrlFileName(std::string_view file_name);

// The base URL, "/", and the encoded file name.
std::string MakeDownloadUrl(std::string_view base_url, std::string_view file_name);

}  // namespace curatrix
