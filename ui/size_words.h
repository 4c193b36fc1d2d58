#pragma once

#include <cstdint>
#include <string>

#include "engine/size_text.h"

namespace curatrix {

// The unit words of a size in the user-interface language.
SizeUnits TranslatedSizeUnits();

// A byte count as SizeText writes it, with the units in the user-interface language.
std::string TranslatedSizeText(std::uint64_t bytes);

}  // namespace curatrix
