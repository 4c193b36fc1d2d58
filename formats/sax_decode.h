#pragma once

#include <string>
#include <string_view>

#include "formats/sax_reader.h"

namespace curatrix {

// Turns raw element text or a raw attribute value into clean UTF-8:
// - comments are dropped; CDATA sections are copied as they are, without their markers;
// - &amp; &quot; &apos; &lt; &gt; give their characters; "&#x" hex-digits ";" gives ONE BYTE
//   (the low eight bits of the number), not a code point: stored files encode each UTF-8
//   byte of a character as its own reference;
// - any other reference (decimal, other names, a bare "&") makes the whole result empty;
// - the result ends at the first zero byte; invalid UTF-8 sequences (stray continuation
//   bytes, lead bytes without their continuation bytes, lone surrogates, values past
//   U+10FFFF) are dropped together with the continuation bytes that follow them; valid
//   one- to four-byte characters are kept (overlong forms re-encoded in shortest form).
// Never fails: undecodable input gives the empty string. Allocates at most once.
std::string SaxDecodeText(std::string_view raw);
inline std::string SaxDecodeText(const SaxString& raw) {
    return SaxDecodeText(raw.view());
}

// The same into a caller-owned string (replacing its content), which allocates only when
// `out` lacks the capacity: handlers that decode every text reuse one string.
void SaxDecodeTextInto(std::string_view raw, std::string& out);
inline void SaxDecodeTextInto(const SaxString& raw, std::string& out) {
    SaxDecodeTextInto(raw.view(), out);
}

// The character step of SaxDecodeText on its own: keeps the bytes up to the first zero byte
// and drops invalid UTF-8 as described above.
std::string SaxCleanUtf8(std::string_view bytes);

}  // namespace curatrix
