#pragma once

#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace curatrix {

// The element's text when its first child is text; empty otherwise.
std::string TextOf(const tinyxml2::XMLElement& element);

// The attribute's value; empty when the element lacks it.
std::string AttributeOf(const tinyxml2::XMLElement& element, const char* name);

}  // namespace curatrix
