#pragma once

#include <cstdint>
#include <string>

namespace curatrix {

// 32-bit result codes in the COM style: 0 success, 1 success with nothing done, negative failure.
using HResult = std::int32_t;

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057u);
inline constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult E_ABORT = static_cast<HResult>(0x80004004u);
inline constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001u);

[[nodiscard]] inline constexpr bool Failed(HResult hr) {
    return hr < 0;
}
[[nodiscard]] inline constexpr bool Succeeded(HResult hr) {
    return hr >= 0;
}

// Carries an operating-system error number in facility 7 with the failure bit set;
// 0 (no error reported) becomes E_FAIL.
[[nodiscard]] HResult HResultFromErrno(int error);

// HResultFromErrno of the calling thread's current errno.
[[nodiscard]] HResult HResultFromLastError();

// Marks a result that is deliberately not looked at; a comment beside each use says why.
template <typename Result>
constexpr void IgnoreResult(const Result& /*result*/) noexcept {}

// Text for logs and messages, for example "0x80004005".
[[nodiscard]] const char* DescribeResult(HResult hr);

// The operating-system error number that a failure code carries, or 0 when it carries none.
// E_INVALIDARG and E_OUTOFMEMORY share facility 7 but mean what their names say.
[[nodiscard]] int ErrnoFromHResult(HResult hr);

// Why a failure happened, in words for a person: the operating system's text for the error
// number that the code carries ("No space left on device"), a sentence for the common codes,
// else the code itself ("0x80004005").
[[nodiscard]] std::string DescribeFailure(HResult hr);

}  // namespace curatrix
