/*
 * Tells web addresses from local paths and builds download URLs, percent-encoding a file name byte
 * by byte through a lookup table filled at compile time.
 */
#include "engine/web_address.h"

#include <array>

#include "platform/text.h"

namespace curatrix {

namespace {

constexpr std::string_view kSchemeCharacters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-.";
constexpr std::string_view kKeptUrlCharacters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'():/";

// Bytes not listed stay false and are escaped, which covers every UTF-8 byte from 0x80 up.
constexpr std::array<bool, 256> MakeKeptTable() {
    std::array<bool, 256> table{};
    for (const char c : kKeptUrlCharacters) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}

constexpr std::array<bool, 256> kKept = MakeKeptTable();

}  // namespace

bool IsHttpsAddress(std::string_view text) {
    constexpr std::string_view kPrefix = "https://";
    return text.size() >= kPrefix.size() &&
           EqualsIgnoreCaseAscii(text.substr(0, kPrefix.size()), kPrefix);
}

bool IsWebAddress(std::string_view text) {
    // Text made only of scheme characters has no "://" and is refused, and an empty scheme passes:
    // "://x" stops the scan at position 0.
    const std::size_t scheme_end = text.find_first_not_of(kSchemeCharacters);
    if (scheme_end == std::string_view::npos) {
        return false;
    }
    return text.substr(scheme_end).starts_with("://");
}

std::string EncodeUrlFileName(std::string_view file_name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(file_name.size() * 3);
    for (const char c : file_name) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash test comes before the table, so a backslash becomes a path slash rather
        // than "%5C"; for example "a b\é" gives "a%20b/%C3%A9".
        if (c == '\\') {
            out += '/';
        } else if (c == ' ') {
            out += "%20";
        } else if (kKept[byte]) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string MakeDownloadUrl(std::string_view base_url, std::string_view file_name) {
    std::string url(base_url);
    url += '/';
    url += EncodeUrlFileName(file_name);
    return url;
}

}  // namespace curatrix
