#include "platform/result.h"

#include <cerrno>
#include <cstdio>

namespace curatrix {

HResult HResultFromErrno(int error) {
    if (error <= 0) {
        return E_FAIL;
    }
    return static_cast<HResult>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

HResult HResultFromLastError() { return HResultFromErrno(errno); }

const char* DescribeResult(HResult hr) {
    thread_local char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

}  // namespace curatrix
