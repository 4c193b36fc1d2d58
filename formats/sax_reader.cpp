/*
 * Reads an XML-like buffer in one forward pass and reports each element to a content handler, with
 * names, attribute values and texts as views into the buffer. SaxParseBuffer builds a Parser
 * around a Scanner. Parser::Run calls startDocument, steps over an XML declaration and a DOCTYPE,
 * then repeatedly jumps to the next "<" and hands each tag to StartTag or EndTag, counting open
 * elements in depth_. All scanning goes through the byte-class table, and every scan steps over
 * comments and CDATA sections whole. SaxParseFile and SaxParseFileAt load the file through
 * FileContents and parse it while it is still alive.
 */
#include "formats/sax_reader.h"

#include <cstdint>
#include <limits>

#include "platform/file_contents.h"

namespace curatrix {
namespace {

// Byte classes of the scanner, one bit each; a scan names the classes it stops at.
enum : std::uint8_t {
    kSpace = 1,     // " \t\n\r"
    kSlash = 2,     // "/"
    kGreater = 4,   // ">"
    kEquals = 8,    // "="
    kLess = 16,     // "<": a comment or CDATA section may start here
    kQuote = 32,    // '"'
    kBracket = 64,  // "[" and "]"
};

// Built at compile time. Each listed byte gets exactly one class bit and every other byte gets 0,
// so "(ClassOf(p) & set) != 0" tests membership in any union of classes.
constexpr auto MakeClassTable() {
    struct Table {
        std::uint8_t bits[256];
    } table{};
    const auto set = [&table](unsigned char byte, std::uint8_t bits) { table.bits[byte] = bits; };
    for (const unsigned char space : {' ', '\t', '\n', '\r'}) {
        set(space, kSpace);
    }
    set('/', kSlash);
    set('>', kGreater);
    set('=', kEquals);
    set('<', kLess);
    set('"', kQuote);
    set('[', kBracket);
    set(']', kBracket);
    return table;
}
constexpr auto kClass = MakeClassTable();

// Reads *p without a bound check, so every caller first makes sure p < end.
inline std::uint8_t ClassOf(const char* p) {
    return kClass.bits[static_cast<unsigned char>(*p)];
}

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// Holds a position p_ between begin_ and end_. Offset() is what handlers receive as the position
// and what failure_offset reports.
class Scanner {
  public:
    Scanner(const char* buffer, std::size_t length)
        : begin_(buffer), p_(buffer), end_(buffer + length) {}

    bool AtEnd() const { return p_ >= end_; }
    std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
    const char* Here() const { return p_; }
    std::size_t Offset() const { return static_cast<std::size_t>(p_ - begin_); }
    std::size_t Length() const { return static_cast<std::size_t>(end_ - begin_); }
    // Not bounds-checked: callers test AtEnd() or Left() before peeking.
    char Peek(std::size_t ahead = 0) const { return p_[ahead]; }
    void Advance(std::size_t count) { p_ += count; }
    void JumpTo(const char* p) { p_ = p; }

    bool StartsWith(std::string_view marker) const {
        return Left() >= marker.size() && std::memcmp(p_, marker.data(), marker.size()) == 0;
    }

    bool AtCdata() const { return StartsWith(kCdataOpen); }

    // At "<": steps over a whole comment or CDATA section (to the end of the buffer when it
    // is not closed). A marker counts only when all its bytes are inside the buffer.
    bool SkipMarkedSection() {
        // With at least four bytes left, p_[1] can be read. The "!" test rejects an ordinary tag
        // before either marker comparison, and StartsWith checks the full length of the nine-byte
        // CDATA marker on its own.
        if (Left() < kCommentOpen.size() || p_[1] != '!') {
            return false;
        }
        if (StartsWith(kCommentOpen)) {
            SkipPast(kCommentOpen.size(), kCommentClose);
            return true;
        }
        if (StartsWith(kCdataOpen)) {
            SkipPast(kCdataOpen.size(), kCdataClose);
            return true;
        }
        return false;
    }

    // Advances while the byte is in `set`; comments and CDATA sections are stepped over whole.
    // The loops work on a local copy of the position: byte loads may alias the members, so
    // the compiler would otherwise store the position back on every byte.
    void SkipOver(std::uint8_t set) {
        const char* p = p_;
        const char* const end = end_;
        for (;;) {
            while (p < end && (ClassOf(p) & set) != 0) {
                ++p;
            }
            p_ = p;
            // Only a "<" that opens a comment or CDATA section lets the skip continue; any other
            // byte, including a plain "<", ends it there.
            if (p >= end || (ClassOf(p) & kLess) == 0 || !SkipMarkedSection()) {
                return;
            }
            p = p_;
        }
    }

    // Whitespace and comments, but not CDATA sections: a CDATA section is element text.
    void SkipSpaceAndComments() {
        const char* p = p_;
        const char* const end = end_;
        for (;;) {
            while (p < end && ClassOf(p) == kSpace) {
                ++p;
            }
            p_ = p;
            // AtCdata is tested first so that a CDATA section stays in place and StartTag reports
            // it as text.
            if (p >= end || *p != '<' || AtCdata() || !SkipMarkedSection()) {
                return;
            }
            p = p_;
        }
    }

    // Advances until the byte is in `set`; comments and CDATA sections never stop it.
    void ScanTo(std::uint8_t set) {
        // kLess is always a stop so that a marker inside a name or value is recognised and
        // skipped; a plain "<" that is not in `set` is stepped over at the bottom of the loop.
        const std::uint8_t stops = set | kLess;
        const char* p = p_;
        const char* const end = end_;
        for (;;) {
            // Four bytes a step while they are there: names and values are mostly short
            // runs of ordinary bytes.
            while (end - p >= 4) {
                // When byte k of the four stops, p moves onto it, and the byte loop below stops
                // there at once because that byte's class matches.
                if ((ClassOf(p) & stops) != 0) {
                    break;
                }
                if ((ClassOf(p + 1) & stops) != 0) {
                    p += 1;
                    break;
                }
                if ((ClassOf(p + 2) & stops) != 0) {
                    p += 2;
                    break;
                }
                if ((ClassOf(p + 3) & stops) != 0) {
                    p += 3;
                    break;
                }
                p += 4;
            }
            while (p < end && (ClassOf(p) & stops) == 0) {
                ++p;
            }
            p_ = p;
            if (p >= end) {
                return;
            }
            if ((ClassOf(p) & kLess) != 0 && SkipMarkedSection()) {
                p = p_;
                continue;
            }
            if ((ClassOf(p) & set) != 0) {
                return;
            }
            // A plain "<" that the caller did not ask for: step past it and keep scanning.
            ++p;
        }
    }

    // ScanTo for "<" alone, the hot path between elements and over texts.
    void ScanToLess() {
        while (p_ < end_) {
            const void* found = std::memchr(p_, '<', Left());
            if (found == nullptr) {
                p_ = end_;
                return;
            }
            p_ = static_cast<const char*>(found);
            // SkipMarkedSection is false for a "<" that opens neither a comment nor a CDATA
            // section, so that "<" is where the scan stops. Otherwise p_ is past the section and
            // the search goes on.
            if (!SkipMarkedSection()) {
                return;
            }
        }
    }

    // Moves just past the next occurrence of `marker`; to the end of the buffer and false
    // when there is none.
    bool SkipPastMarker(std::string_view marker) { return SkipPast(0, marker); }

  private:
    // Searches only the start positions where the whole marker still fits. With 5 bytes left and
    // "-->", starts is 5 - 3 + 1 = 3. memchr finds each candidate first byte, and memcmp confirms
    // it. When the marker is not found, p_ ends at end_.
    bool SkipPast(std::size_t offset, std::string_view close) {
        const char* from = p_ + offset;
        while (static_cast<std::size_t>(end_ - from) >= close.size()) {
            const std::size_t starts = static_cast<std::size_t>(end_ - from) - close.size() + 1;
            const void* found = std::memchr(from, close[0], starts);
            if (found == nullptr) {
                break;
            }
            from = static_cast<const char*>(found);
            if (std::memcmp(from, close.data(), close.size()) == 0) {
                p_ = from + close.size();
                return true;
            }
            ++from;
        }
        p_ = end_;
        return false;
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
};

// The length fits in 32 bits because SaxParseBuffer rejects buffers of UINT32_MAX bytes or more.
SaxString ViewBetween(const char* from, const char* to) {
    return SaxString(from, static_cast<std::uint32_t>(to - from));
}

class Parser {
  public:
    Parser(const char* buffer, std::size_t length, ORVANSaxContentHandler& handler)
        : in_(buffer, length), handler_(handler) {}

    std::size_t Offset() const { return in_.Offset(); }

    HResult Run() {
        HResult hr = handler_.startDocument();
        if (hr != S_OK) {
            return hr;
        }
        in_.SkipOver(kSpace);
        // A declaration counts only before any other markup. If it is unclosed, SkipPastMarker
        // leaves the scanner at the end, and the AtEnd test below gives E_FAIL.
        if (in_.StartsWith("<?xml")) {
            in_.Advance(5);
            in_.SkipPastMarker("?>");
        }
        // Nothing but a declaration and whitespace is not a document.
        in_.SkipOver(kSpace);
        if (in_.AtEnd()) {
            return E_FAIL;
        }
        if (in_.StartsWith("<!DOCTYPE") && !SkipDoctype()) {
            return E_FAIL;
        }
        for (;;) {
            in_.ScanToLess();
            // With fewer than two bytes left there is no tag, and a lone trailing "<" ends the
            // loop.
            if (in_.Left() < 2) {
                break;
            }
            const char next = in_.Peek(1);
            if (next == '?') {
                in_.Advance(2);
                if (!in_.SkipPastMarker("?>")) {
                    return E_FAIL;
                }
                continue;
            }
            // Every "<" that is not followed by "/" or "?", and that opens neither a comment nor a
            // CDATA section, is read as a start tag.
            hr = next == '/' ? EndTag() : StartTag();
            if (hr != S_OK) {
                return hr;
            }
        }
        // Each start tag with content increments depth_ and each end tag decrements it, so
        // anything other than zero means unbalanced tags.
        if (depth_ != 0) {
            return E_FAIL;
        }
        return handler_.endDocument();
    }

  private:
    // Advance(9) steps over "<!DOCTYPE". Brackets are counted so that a ">" inside the internal
    // subset does not end the DOCTYPE. For "<!DOCTYPE a [<!ENTITY x 'y'>]>", the "[" gives 1, the
    // inner ">" is ignored, "]" gives 0, and the final ">" returns true. A ">" reached at a
    // negative count returns false.
    bool SkipDoctype() {
        in_.Advance(9);
        int nesting = 0;
        for (;;) {
            in_.ScanTo(kGreater | kBracket);
            if (in_.AtEnd()) {
                return false;
            }
            const char c = in_.Peek();
            in_.Advance(1);
            if (c == '[') {
                ++nesting;
            } else if (c == ']') {
                --nesting;
            } else if (nesting <= 0) {
                // ">" inside the internal subset belongs to its declarations.
                return nesting == 0;
            }
        }
    }

    // The name ends at whitespace, "/" or ">". endElement is called before the ">" is consumed, so
    // its position is the offset just after the name.
    HResult EndTag() {
        in_.Advance(2);
        const char* name_start = in_.Here();
        in_.ScanTo(kSpace | kSlash | kGreater);
        if (in_.AtEnd()) {
            return E_FAIL;
        }
        const SaxString name = ViewBetween(name_start, in_.Here());
        const HResult hr = handler_.endElement(SaxString(), name, name, in_.Offset(), in_.Length());
        if (hr != S_OK) {
            return hr;
        }
        // Consumes the ">" together with any whitespace, further ">" bytes and comments that
        // follow it.
        in_.SkipOver(kSpace | kGreater);
        --depth_;
        return S_OK;
    }

    // For "<a> hi</a>", text_start is at the space. Skipping whitespace lands on "h", which is not
    // "<", so ScanToLess runs to "</a>" and the text is " hi", with its leading whitespace kept.
    // Comments and CDATA sections inside the text stay raw in the view.
    HResult StartTag() {
        in_.Advance(1);
        const char* name_start = in_.Here();
        in_.ScanTo(kSpace | kSlash | kGreater);
        if (in_.AtEnd()) {
            return E_FAIL;
        }
        const SaxString name = ViewBetween(name_start, in_.Here());
        attributes_.Clear();
        in_.SkipOver(kSpace);
        if (in_.AtEnd()) {
            return E_FAIL;
        }
        // Peek is in range here: the AtEnd test above and ReadAttribute's own end test guarantee a
        // byte.
        while (in_.Peek() != '/' && in_.Peek() != '>') {
            if (!ReadAttribute()) {
                return E_FAIL;
            }
        }
        // An empty element gets startElement with null text and then endElement at once, and
        // leaves depth_ unchanged.
        if (in_.Peek() == '/') {
            if (in_.Left() < 2) {
                return E_FAIL;
            }
            in_.Advance(2);
            HResult hr = handler_.startElement(SaxString(), name, name, attributes_, SaxString(),
                                               in_.Offset(), in_.Length());
            if (hr != S_OK) {
                return hr;
            }
            return handler_.endElement(SaxString(), name, name, in_.Offset(), in_.Length());
        }
        in_.Advance(1);
        const char* text_start = in_.Here();
        in_.SkipSpaceAndComments();
        if (in_.AtEnd()) {
            return E_FAIL;
        }
        SaxString text;
        if (in_.Peek() != '<' || in_.AtCdata()) {
            in_.ScanToLess();
            text = ViewBetween(text_start, in_.Here());
        }
        // depth_ is raised before the handler runs, so a handler that stops the parse still leaves
        // this element counted.
        ++depth_;
        return handler_.startElement(SaxString(), name, name, attributes_, text, in_.Offset(),
                                     in_.Length());
    }

    // One attribute of a start tag, with the whitespace after it; false when the buffer ends
    // inside the tag or the attribute list is full.
    bool ReadAttribute() {
        // The name may be empty when "=" follows at once. Only a double quote opens a quoted
        // value; otherwise the value runs to the next whitespace byte.
        const char* name_start = in_.Here();
        in_.ScanTo(kSpace | kEquals | kSlash | kGreater);
        const SaxString name = ViewBetween(name_start, in_.Here());
        in_.SkipOver(kSpace);
        if (in_.AtEnd()) {
            return false;
        }
        SaxString value;
        if (in_.Peek() == '=') {
            in_.Advance(1);
            in_.SkipOver(kSpace);
            if (in_.AtEnd()) {
                return false;
            }
            if (in_.Peek() == '"') {
                in_.Advance(1);
                const char* value_start = in_.Here();
                in_.ScanTo(kQuote);
                if (in_.AtEnd()) {
                    return false;
                }
                value = ViewBetween(value_start, in_.Here());
                in_.Advance(1);
            } else {
                const char* value_start = in_.Here();
                in_.ScanTo(kSpace);
                value = ViewBetween(value_start, in_.Here());
            }
        }
        // Add fails on the twentieth attribute, which makes the tag, and so the parse, E_FAIL.
        if (!attributes_.Add(name, value)) {
            return false;
        }
        in_.SkipOver(kSpace);
        return !in_.AtEnd();
    }

    Scanner in_;
    ORVANSaxContentHandler& handler_;
    SaxAttributes attributes_;
    int depth_ = 0;
};

}  // namespace

HResult SaxParseBuffer(const char* buffer, std::size_t length, ORVANSaxContentHandler& handler,
                       std::size_t* failure_offset) {
    // This bound keeps every offset and SaxString length within 32 bits.
    if ((buffer == nullptr && length != 0) || length >= std::numeric_limits<std::uint32_t>::max()) {
        return E_INVALIDARG;
    }
    // A null buffer of length 0 becomes an empty literal so the scanner's pointers are valid. That
    // parse still calls startDocument and then returns E_FAIL because nothing follows.
    if (buffer == nullptr) {
        buffer = "";
    }
    Parser parser(buffer, length, handler);
    const HResult hr = parser.Run();
    // Only a failure status records the offset; the recorded value is the scanner position where
    // reading stopped.
    if (Failed(hr) && failure_offset != nullptr) {
        *failure_offset = parser.Offset();
    }
    return hr;
}

namespace {

// A load error is passed through unchanged. An empty file gives E_INVALIDARG here, whereas an
// empty buffer given to SaxParseBuffer directly gives E_FAIL.
HResult ParseContents(const FileContents& file, HResult loaded, ORVANSaxContentHandler& handler,
                      std::size_t* failure_offset) {
    if (Failed(loaded)) {
        return loaded;
    }
    if (file.size() == 0) {
        return E_INVALIDARG;
    }
    return SaxParseBuffer(file.data(), file.size(), handler, failure_offset);
}

// The size limit handed to the loader is the same 32-bit bound that SaxParseBuffer enforces.
constexpr std::uint64_t kParseLimit = std::numeric_limits<std::uint32_t>::max();

}  // namespace

HResult SaxParseFile(const std::filesystem::path& path, ORVANSaxContentHandler& handler,
                     std::size_t* failure_offset) {
    // The SaxString views handed to the handler point into file, so file must outlive the parse,
    // which it does as a local of this call.
    FileContents file;
    const HResult loaded = file.Load(path, kParseLimit);
    return ParseContents(file, loaded, handler, failure_offset);
}

HResult SaxParseFileAt(int folder, const char* name, ORVANSaxContentHandler& handler,
                       std::size_t* failure_offset) {
    FileContents file;
    const HResult loaded = file.LoadAt(folder, name, kParseLimit);
    return ParseContents(file, loaded, handler, failure_offset);
}

}  // namespace curatrix
