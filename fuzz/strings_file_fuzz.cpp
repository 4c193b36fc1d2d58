// Feeds arbitrary bytes to the ".strings" scanner and checks what every table it builds
// must satisfy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "i18n/strings_file.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto entries = curatrix::ParseStringsFile(bytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // Keys are never empty; only a last, dangling key goes without a translation.
        if (entry.key.empty() || (entry.translation.empty() && i + 1 != entries.size())) {
            std::abort();
        }
        if (curatrix::Utf8ToUtf16(entry.key).size() > curatrix::kMaxStringsToken ||
            curatrix::Utf8ToUtf16(entry.translation).size() > curatrix::kMaxStringsToken) {
            std::abort();
        }
    }
    return 0;
}
