/*
 * Supplies size texts with unit words taken from the translated string resources.
 */
#include "ui/size_words.h"

#include "i18n/resource_manager.h"

namespace curatrix {

SizeUnits TranslatedSizeUnits() {
    return SizeUnits{GetString("bytes"), GetString("KB"), GetString("MB"), GetString("GB")};
}

std::string TranslatedSizeText(std::uint64_t bytes) {
    return SizeText(bytes, TranslatedSizeUnits());
}

}  // namespace curatrix
