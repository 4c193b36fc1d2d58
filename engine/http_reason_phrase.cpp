/*
 * Pulls the reason phrase out of a raw status line by its spaces, and gives a fixed phrase for
 * common redirect, client-error and server-error statuses when a server sent none.
 */
#include "engine/http_reason_phrase.h"

namespace curatrix {

std::string_view ReasonPhrase(std::string_view status_line) {
    // Stripping the trailing CR, LF and spaces first means "HTTP/2 200 \r\n" becomes "HTTP/2 200",
    // which has no second space and so gives an empty phrase.
    while (!status_line.empty() && (status_line.back() == '\r' || status_line.back() == '\n' ||
                                    status_line.back() == ' ')) {
        status_line.remove_suffix(1);
    }
    const std::size_t code = status_line.find(' ');
    if (code == std::string_view::npos) {
        return {};
    }
    // Only the first two spaces are searched, so a phrase with spaces stays whole: in "HTTP/1.1
    // 404 Not Found" they sit at 8 and 12, giving "Not Found".
    const std::size_t phrase = status_line.find(' ', code + 1);
    return phrase == std::string_view::npos ? std::string_view() : status_line.substr(phrase + 1);
}

const char* StandardReasonPhrase(long status) {
    switch (status) {
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // An empty string rather than null, so a caller can build a std::string from any status.
        default:
            return "";
    }
}

}  // namespace curatrix
