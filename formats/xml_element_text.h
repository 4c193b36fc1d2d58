#pragma once

#include <tinyxml2.h>

#include <string>

namespace curatrix {

// The element's text when its first child is text; empty otherwise.
inline std::string TextOf(const tinyxml2::XMLElement& element) {
    const char* text = element.GetText();
    return text != nullptr ? text : "";
}

// The attribute's value; empty when the element lacks it.
inline std::string AttributeOf(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value != nullptr ? value : "";
}

}  // namespace curatrix
