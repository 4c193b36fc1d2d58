#pragma once

#include <string>

#include "engine/failure_detail.h"

namespace curatrix {

// The reason of a failure in the user's language: the sentence looked up with GetString and
// its "%s" placeholders filled in order (a placeholder without a value stays as it is).
std::string FailureText(const FailureDetail& detail);

}  // namespace curatrix
