#pragma once

#include "platform/result.h"

namespace curatrix {

// The digest of a package that differs from the one its catalogue entry gives.
inline constexpr HResult kChecksumMismatch = static_cast<HResult>(0x80040210u);
// A catalogue checksum that is not 64 hexadecimal digits.
inline constexpr HResult kMalformedChecksum = static_cast<HResult>(0x80040211u);

}  // namespace curatrix
