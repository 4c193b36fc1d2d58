#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace curatrix {

// One key and its translation from a ".strings" file, both UTF-8.
struct StringsEntry {
    std::string key;
    std::string translation;
};

// The longest token of a ".strings" file in UTF-16 units; longer tokens are cut.
inline constexpr std::size_t kMaxStringsToken = 1023;

// Reads the bytes of a ".strings" file: UTF-16, little-endian unless the file starts with
// FE FF; the first unit is taken for the byte-order mark and always skipped. The text is a
// sequence of tokens taken in pairs (key, translation), typically written as
//
//     /* comment */
//     "Cancel" = "Annuler";   // comment
//
// Tokens are separated by "=", ";", white space and the zero unit; double quotes enclose
// text in which those are ordinary and in which \" \\ \n \t \r and \uXXXX are escapes; "/*"
// and "//" comments outside quotes are dropped. Empty tokens do not count, tokens longer
// than kMaxStringsToken units are cut, and a last key without a translation comes with an
// empty one. A malformed file yields whatever pairs the scanner finds.
std::vector<StringsEntry> ParseStringsFile(std::string_view bytes);

}  // namespace curatrix
