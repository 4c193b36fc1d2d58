#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace curatrix {

// Streaming XML writer. The caller drives it element by element; the writer keeps no tree,
// only whether the last start tag is still open, so that an element without content is
// closed in the short form "<a/>". Output is UTF-8 on one line: no indentation, no line
// ends anywhere. Names are written as given (not checked); texts and attribute values are
// escaped.
//
// Failures are sticky: once the underlying file refuses bytes, every later operation and
// Close() report the failure, so a caller that checks only some results (or only Close)
// still learns that the file is incomplete.
class IORVANXMLWriter {
  public:
    virtual ~IORVANXMLWriter() = default;

    // The 55 bytes <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, no line end.
    [[nodiscard]] virtual HResult WriteDeclaration() = 0;
    // The bytes as they are; an open start tag stays open.
    [[nodiscard]] virtual HResult WriteRaw(std::string_view bytes) = 0;
    // Closes an open start tag with ">", then writes "<name" and leaves the tag open.
    [[nodiscard]] virtual HResult StartElement(std::string_view name) = 0;
    // "/>" while the start tag is still open, otherwise "</name>".
    [[nodiscard]] virtual HResult EndElement(std::string_view name) = 0;
    // Everything written so far for an in-memory writer; empty for a file writer.
    virtual std::string GetText() const = 0;
    // ' name="escaped value"'; only meaningful while a start tag is open.
    [[nodiscard]] virtual HResult WriteAttribute(std::string_view name, std::string_view value) = 0;
    // The value is part1, then part2 when given, then part3 when part2 and part3 are both
    // given; each part escaped.
    [[nodiscard]] virtual HResult WriteAttribute(std::string_view name, std::string_view part1,
                                                 std::optional<std::string_view> part2,
                                                 std::optional<std::string_view> part3) = 0;
    // UTF-16 value, converted to UTF-8 first.
    [[nodiscard]] virtual HResult WriteAttribute(std::string_view name,
                                                 std::u16string_view value) = 0;
    // Closes an open start tag with ">", then writes the escaped text.
    [[nodiscard]] virtual HResult WriteText(std::string_view text) = 0;
    // Closes an open start tag with ">", then writes the text unescaped.
    [[nodiscard]] virtual HResult WriteRawText(std::string_view text) = 0;
    // Hands buffered bytes to the file; reports the first failure seen so far.
    [[nodiscard]] virtual HResult Flush() = 0;
    // Flushes and closes the file. A failure here means the file is incomplete and must not
    // be used. Later operations fail with E_FAIL. The destructor closes a writer that was not
    // closed, without reporting.
    [[nodiscard]] virtual HResult Close() = 0;
};

// Creates a writer on a new (or emptied) file. E_FAIL and no writer when the file cannot be
// created, for example when its folder does not exist.
[[nodiscard]] HResult CreateXmlFileWriter(const std::filesystem::path& path,
                                          std::unique_ptr<IORVANXMLWriter>& writer);

// A writer that keeps its output in memory; GetText() returns it.
std::unique_ptr<IORVANXMLWriter> CreateXmlMemoryWriter();

// The escaping used for texts and attribute values: & < > " ' become &amp; &lt; &gt; &quot;
// &apos;; every other byte is kept.
std::string EscapeText(std::string_view text);
void AppendEscapedText(std::string& out, std::string_view text);

// StartElement, WriteText, EndElement; the first failure is returned.
[[nodiscard]] HResult WriteTextElement(IORVANXMLWriter& writer, std::string_view name,
                                       std::string_view text);

}  // namespace curatrix
