#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace curatrix {

// The columns a UTF-8 text takes on a terminal: East Asian wide and full-width characters
// take two, combining marks (the Arabic vowel signs among them) and zero-width characters
// none, every other character one. Malformed bytes count one column each.
std::size_t TerminalColumns(std::string_view utf8);

// The longest start of the text that takes at most `columns` columns, cut between whole
// characters (never inside a UTF-8 sequence, never between a letter and its combining marks).
std::string TruncateToColumns(std::string_view utf8, std::size_t columns);

}  // namespace curatrix
