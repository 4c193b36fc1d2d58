#pragma once

#include <string>

namespace curatrix {

// A fixed text of a page, in the user's language, for the control with this id.
struct PageText {
    int id;
    std::string text;
};

}  // namespace curatrix
