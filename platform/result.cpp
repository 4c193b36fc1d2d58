/*
 * Converts between errno values and facility-7 failure codes, and turns codes into text.
 * DescribeFailure reads the errno back through ErrnoFromHResult before falling back on fixed
 * sentences and the hex form.
 */
#include "platform/result.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace curatrix {

HResult HResultFromErrno(int error) {
    if (error <= 0) {
        return E_FAIL;
    }
    // Only the low 16 bits survive: errno 28 gives 0x8007001C.
    return static_cast<HResult>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

HResult HResultFromLastError() {
    return HResultFromErrno(errno);
}

const char* DescribeResult(HResult hr) {
    // Each thread has its own buffer, which that thread's next call overwrites.
    thread_local char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

int ErrnoFromHResult(HResult hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    // E_INVALIDARG and E_OUTOFMEMORY also lie in facility 7, so without this test they would read
    // as errno values.
    if ((code & 0xFFFF0000u) != 0x80070000u || hr == E_INVALIDARG || hr == E_OUTOFMEMORY) {
        return 0;
    }
    return static_cast<int>(code & 0xFFFFu);
}

std::string DescribeFailure(HResult hr) {
    const int error = ErrnoFromHResult(hr);
    if (error == ELOOP) {
        return "a folder on its way is a symbolic link";  // how the no-link walks refuse
    }
    if (error == ENOTDIR) {
        return "a folder on its way is a file";  // another package's file of that name, say
    }
    if (error != 0) {
        return std::strerror(error);
    }
    switch (hr) {
        case E_ABORT:
            return "canceled";
        case E_OUTOFMEMORY:
            return "out of memory";
        case E_INVALIDARG:
            return "invalid data";
        default:
            return DescribeResult(hr);
    }
}

}  // namespace curatrix
