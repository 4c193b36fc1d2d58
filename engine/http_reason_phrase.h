#pragma once

#include <string_view>

namespace curatrix {

// The reason phrase of a status line: "HTTP/1.1 404 Not Found" gives "Not Found"; HTTP/2
// status lines have none and give an empty text.
[[nodiscard]] std::string_view ReasonPhrase(std::string_view status_line);

// For servers that send no phrase (HTTP/2): the usual ones of the statuses a download meets;
// empty for others.
[[nodiscard]] const char* StandardReasonPhrase(long status);

}  // namespace curatrix
