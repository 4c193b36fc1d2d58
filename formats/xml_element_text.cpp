/*
 * Reads an element's text or a named attribute through tinyxml2, giving an empty string wherever
 * the library returns null.
 */
#include "formats/xml_element_text.h"

#include <tinyxml2.h>

namespace curatrix {

std::string TextOf(const tinyxml2::XMLElement& element) {
    const char* text = element.GetText();
    return text != nullptr ? text : "";
}

std::string AttributeOf(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value != nullptr ? value : "";
}

}  // namespace curatrix
