/*
 * Tests SaxDecodeText and SaxDecodeTextInto on named and hex references, comments, CDATA and UTF-8
 * repair, and counts the heap allocations each call makes. The global operator new is replaced so
 * that it counts the allocations made on the current thread while counting is set; the matching
 * deletes release the memory with free.
 */
#include "formats/sax_decode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
// Allocations made on this thread while counting is on.
thread_local bool counting = false;
// Both are thread_local, so allocations made on other threads are never counted.
thread_local int allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    // malloc(0) may return null, so at least one byte is requested to keep new's non-null result.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace curatrix {
namespace {

TEST(SaxDecodeText, DecodesReferencesMarkupAndUtf8) {
    struct Case {
        std::string raw;
        std::string expected;
        const char* what;
    } cases[] = {
        {"", "", "empty"},
        {"Plain title", "Plain title", "ASCII"},
        {"\xC3\xA9", "\xC3\xA9", "two-byte character"},
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5", "three-byte character"},
        {"smile \xF0\x9F\x98\x80 \xF0\xA0\x80\x8B", "smile \xF0\x9F\x98\x80 \xF0\xA0\x80\x8B",
         "four-byte characters are kept"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF", "U+FEFF placeholder"},
        {"Tom &amp; Jerry", "Tom & Jerry", "&amp;"},
        {"&quot;&apos;&lt;&gt;", "\"'<>", "the other named references"},
        {"&#x41;", "A", "hex reference"},
        {"&#xC3;&#xa9;", "\xC3\xA9", "a hex reference is one byte of UTF-8"},
        {"&#x141;", "A", "only the low eight bits"},
        {"&#x41zz;rest", "Arest", "the reference ends at the next ;"},
        {"a&#x41 rest", "aA", "without ; the text ends"},
        {"a&#x0;b", "a", "a zero byte ends the text"},
        {"x&#65;y", "", "decimal reference empties the text"},
        {"x &nbsp; y", "", "unknown name empties the text"},
        {"a & b", "", "bare ampersand empties the text"},
        {"&am", "", "cut-off name empties the text"},
        {"&#x;", "", "hex reference without digits empties the text"},
        {"a<!-- note -->b", "ab", "comment dropped"},
        {"a<!-- unterminated", "a", "unterminated comment runs to the end"},
        {"<![CDATA[&amp; <b>]]>&amp;", "&amp; <b>&", "CDATA content unchanged"},
        {"<![CDATA[abc", "abc", "unterminated CDATA"},
        {"a<b", "a<b", "lone less-than kept"},
        {"a\x80"
         "b\xBF",
         "ab", "stray continuation bytes dropped"},
        {"\xE2\x82"
         "A\xC3",
         "A", "lead byte without its continuations dropped with them"},
        {"\xF8\x88\x80\x80\x80x", "x", "five-byte form dropped"},
        {"\xF4\x90\x80\x80x", "x", "past U+10FFFF dropped"},
        {"\xC1\x81", "A", "overlong form re-encoded"},
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80", "surrogate pair joined"},
        {"\xED\xA0\x80x\xED\xB0\x80", "x", "lone surrogates dropped"},
        {std::string("a\0b", 3), "a", "raw zero byte ends the text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SaxDecodeText(c.raw), c.expected) << c.what;
        // The target starts out non-empty, which shows that SaxDecodeTextInto replaces the content
        // rather than appending to it.
        std::string reused = "previous content";
        SaxDecodeTextInto(c.raw, reused);
        EXPECT_EQ(reused, c.expected) << c.what;
    }
    // A default-constructed SaxString decodes to an empty string.
    EXPECT_EQ(SaxDecodeText(SaxString()), "");
    // SaxCleanUtf8 drops the invalid byte 0xFF and keeps the valid two-byte character.
    EXPECT_EQ(SaxCleanUtf8("a\xFF\xC3\xA9"), "a\xC3\xA9");
}

TEST(SaxDecodeText, AllocatesAtMostOncePerCall) {
    const std::string texts[] = {
        "Shapes and patterns for the interactive whiteboard",
        "Caf\xC3\xA9 &amp; bistro &#xC3;&#xA9; vocabulary cards with pictures",
        "image/png",
        "<![CDATA[raw & text that is long enough to live on the heap]]>",
        "Smile \xF0\x9F\x98\x80 emoji set for classroom rewards",
    };
    for (const auto& text : texts) {
        counting = true;
        allocations = 0;
        const std::string decoded = SaxDecodeText(text);
        const int made = allocations;
        counting = false;
        EXPECT_LE(made, 1) << text;
        // The check assumes that up to 15 characters fit inside the string object, so only a
        // longer result takes its single heap allocation.
        EXPECT_EQ(made, decoded.size() > 15 ? 1 : 0) << text;
    }
    std::string reused;
    // With 256 bytes reserved in advance, none of these texts makes the string grow, so the whole
    // loop must make no allocation.
    reused.reserve(256);
    counting = true;
    allocations = 0;
    for (const auto& text : texts) {
        SaxDecodeTextInto(text, reused);
    }
    counting = false;
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace curatrix
