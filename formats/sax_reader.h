#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace curatrix {

// A view of bytes inside the buffer being read; not terminated. The null string has a null
// pointer and length 0.
struct SaxString {
    const char* data = nullptr;
    std::uint32_t length = 0;

    constexpr SaxString() = default;
    constexpr SaxString(const char* bytes, std::uint32_t count) : data(bytes), length(count) {}

    [[nodiscard]] bool empty() const { return data == nullptr || length == 0; }
    explicit operator bool() const { return !empty(); }
    std::string_view view() const {
        return data == nullptr ? std::string_view() : std::string_view(data, length);
    }

    // Byte by byte and case-sensitive; a literal must end exactly where the view ends.
    friend bool operator==(const SaxString& a, std::string_view b) {
        return a.length == b.size() && (b.empty() || std::memcmp(a.data, b.data(), b.size()) == 0);
    }
    friend bool operator==(const SaxString& a, const SaxString& b) { return a == b.view(); }
};

inline constexpr std::uint32_t SAX_MAX_ATTRIBUTES = 20;

// The attributes of the current start tag (qualified names and values). The views are valid
// only during the startElement call.
class SaxAttributes {
  public:
    std::uint32_t count() const { return count_; }
    const SaxString& name(std::uint32_t index) const { return names_[index]; }
    const SaxString& value(std::uint32_t index) const { return values_[index]; }

    // Index of the first attribute with exactly this qualified name, or count() when none.
    std::uint32_t IndexOf(std::string_view qualified_name) const {
        std::uint32_t i = 0;
        while (i < count_ && !(names_[i] == qualified_name)) {
            ++i;
        }
        return i;
    }
    // Value of the first attribute with this qualified name; the null string when none.
    SaxString Value(std::string_view qualified_name) const {
        const std::uint32_t i = IndexOf(qualified_name);
        return i < count_ ? values_[i] : SaxString();
    }

    void Clear() { count_ = 0; }
    // False when the list is full: a start tag holds at most SAX_MAX_ATTRIBUTES - 1.
    [[nodiscard]] bool Add(SaxString qualified_name, SaxString value) {
        names_[count_] = qualified_name;
        values_[count_] = value;
        return ++count_ < SAX_MAX_ATTRIBUTES;
    }

  private:
    std::uint32_t count_ = 0;
    SaxString names_[SAX_MAX_ATTRIBUTES];
    SaxString values_[SAX_MAX_ATTRIBUTES];
};

// Receives the events of one parse. A negative or positive (non-zero) status stops the
// parse and is returned from it unchanged. The namespace URI is always the null string and
// the local name equals the qualified name (prefixes are not split off). `position` is the
// byte offset where reading continues and `buffer_length` the whole buffer's length, for
// progress reports. Texts and names are raw bytes: decode them with SaxDecodeText.
class ORVANSaxContentHandler {
  public:
    virtual ~ORVANSaxContentHandler() = default;
    [[nodiscard]] virtual HResult startDocument() { return S_OK; }
    [[nodiscard]] virtual HResult endDocument() { return S_OK; }
    // `text` is the text right after the start tag up to the next tag (null for an empty
    // element or when only whitespace and comments follow). Text after a child element is
    // never reported.
    [[nodiscard]] virtual HResult startElement(const SaxString& /*namespace_uri*/,
                                               const SaxString& /*local_name*/,
                                               const SaxString& /*qualified_name*/,
                                               const SaxAttributes& /*attributes*/,
                                               const SaxString& /*text*/, std::size_t /*position*/,
                                               std::size_t /*buffer_length*/) {
        return S_OK;
    }
    [[nodiscard]] virtual HResult endElement(const SaxString& /*namespace_uri*/,
                                             const SaxString& /*local_name*/,
                                             const SaxString& /*qualified_name*/,
                                             std::size_t /*position*/,
                                             std::size_t /*buffer_length*/) {
        return S_OK;
    }
};

// Reads one UTF-8 document from the buffer, calling the handler for every element. Not
// validating: end-tag names are not matched, only the number of open elements is counted.
// E_FAIL when the buffer ends inside a construct, a start tag has 20 or more attributes or
// elements stay open at the end; E_INVALIDARG for a buffer of 4 GiB or more or a null buffer
// with a length. Otherwise the first non-zero handler status, or endDocument's status.
// When the result is a failure and `failure_offset` is given, it receives the byte offset
// where reading stopped, for messages that say where a document is broken.
[[nodiscard]] HResult SaxParseBuffer(const char* buffer, std::size_t length,
                                     ORVANSaxContentHandler& handler,
                                     std::size_t* failure_offset = nullptr);

// Reads the file whole (FileContents: small files into the thread's reused buffer, large ones
// into fresh memory or a mapping) and parses it. E_INVALIDARG for an empty file; the errno
// (facility 7) when the file cannot be opened or read; E_OUTOFMEMORY when it is 4 GiB or
// more or memory runs out.
[[nodiscard]] HResult SaxParseFile(const std::filesystem::path& path,
                                   ORVANSaxContentHandler& handler,
                                   std::size_t* failure_offset = nullptr);

// SaxParseFile for a regular file named in an open folder (FileContents::LoadAt: opened
// relative to the folder, one read for a small file).
[[nodiscard]] HResult SaxParseFileAt(int folder, const char* name, ORVANSaxContentHandler& handler,
                                     std::size_t* failure_offset = nullptr);

}  // namespace curatrix
