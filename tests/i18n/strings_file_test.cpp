/*
 * Checks ParseStringsFile on bytes built from UTF-16 text that is little- or big-endian, with or
 * without a byte-order mark. StringsFileBytes produces the bytes, Parse reduces the returned
 * entries to key and translation pairs, and ParseText joins the two for little-endian text with a
 * mark.
 */
#include "i18n/strings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace curatrix {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

enum class Encoding { LittleEndian, BigEndian, NoByteOrderMark };

// The bytes of a ".strings" file holding the text.
std::string StringsFileBytes(std::u16string_view text, Encoding encoding) {
    std::u16string units;
    if (encoding != Encoding::NoByteOrderMark) {
        // The mark passes through the same byte-order branch, so it becomes 0xFF 0xFE
        // little-endian and 0xFE 0xFF big-endian.
        units.push_back(0xFEFF);
    }
    units.append(text);
    std::string bytes;
    for (const char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        if (encoding == Encoding::BigEndian) {
            bytes += {high, low};
        } else {
            bytes += {low, high};
        }
    }
    return bytes;
}

Pairs Parse(std::string_view bytes) {
    Pairs pairs;
    for (auto& entry : ParseStringsFile(bytes)) {
        pairs.emplace_back(std::move(entry.key), std::move(entry.translation));
    }
    return pairs;
}

Pairs ParseText(std::u16string_view text) {
    return Parse(StringsFileBytes(text, Encoding::LittleEndian));
}

TEST(ParseStringsFile, Cases) {
    const std::string long_key(1500, 'x');
    struct Case {
        const char* name;
        std::u16string text;
        Pairs expected;
    } cases[] = {
        {"one pair per line",
         u"\"Cancel\" = \"Annuler\";\r\n\"Finish\" = \"Terminer\";\r\n",
         {{"Cancel", "Annuler"}, {"Finish", "Terminer"}}},
        {"unquoted tokens",
         u"Cancel=Annuler;Finish\t=\tTerminer",
         {{"Cancel", "Annuler"}, {"Finish", "Terminer"}}},
        {"quoted key keeps its equals sign", u"\"a = b;c\" = \"x\";", {{"a = b;c", "x"}}},
        {"quote in the middle of a token", u"ab\"c d\"e = f", {{"abc de", "f"}}},
        {"escapes",
         u"\"q\\\"uote\\\\\" = \"1\\n2\\t3\\r4\\u00e9\\u20AC\\uzz41\\x\";",
         {{"q\"uote\\",
           "1\n2\t3\r4\u00e9\u20AC"
           "Ax"}}},
        {"backslash outside quotes is ordinary", u"a\\nb = c", {{"a\\nb", "c"}}},
        {"comments do not end a token", u"ab/*x*/cd = e//z\nf", {{"abcd", "ef"}}},
        {"slash alone is ordinary", u"\"k\" = a/b", {{"k", "a/b"}}},
        {"unterminated block comment", u"\"k\" = \"v\"; /* \"lost\" = \"x\";", {{"k", "v"}}},
        {"unterminated quote runs to the end",
         u"\"k\" = \"never closed; still = text\n",
         {{"k", "never closed; still = text\n"}}},
        {"escape cut by the end", u"\"k\" = \"ab\\u12", {{"k", "abu12"}}},
        {"backslash at the end", u"\"k\" = \"ab\\", {{"k", "ab"}}},
        {"empty tokens are skipped",
         u"\"\" = \"a\"; \"b\" = \"\"; \"c\" = \"d\";",
         {{"a", "b"}, {"c", "d"}}},
        {"trailing key", u"\"a\" = \"1\";\n\"lonely\"", {{"a", "1"}, {"lonely", ""}}},
        {"zero unit is a delimiter", std::u16string(u"a\0b", 3), {{"a", "b"}}},
        {"text beyond the basic plane",
         u"\"\U0001F600\" = \"\u2122\";",
         {{"\xF0\x9F\x98\x80", "\xE2\x84\xA2"}}},
        {"overlong token is cut",
         u"\"" + Utf8ToUtf16(long_key) + u"\" = v",
         {{long_key.substr(0, 1023), "v"}}},
        {"cut between surrogate halves",
         u"\"" + std::u16string(1022, u'y') + u"\U0001F600z\" = v",
         {{std::string(1022, 'y'), "v"}}},
        {"nothing", u"", {}},
        {"only delimiters and comments", u" ;= // x\n/* y */\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseText(c.text), c.expected);
    }
}

// The mark decides the byte order, so both orders must give identical pairs, surrogate pair
// included.
TEST(ParseStringsFile, BigEndianReadsLikeLittleEndian) {
    const std::u16string text =
        u"/* \u00c9t\u00e9 */ \"Summer\" = \"\u00c9t\u00e9\"; \"\U0001F600\" = \"x\";";
    const Pairs little = Parse(StringsFileBytes(text, Encoding::LittleEndian));
    ASSERT_EQ(little.size(), 2u);
    EXPECT_EQ(little[0], (std::pair<std::string, std::string>{"Summer", "\xC3\x89t\xC3\xA9"}));
    EXPECT_EQ(Parse(StringsFileBytes(text, Encoding::BigEndian)), little);
}

// The first unit is skipped whatever it holds, and bytes are read in pairs.
TEST(ParseStringsFile, FirstUnitIsAlwaysSkipped) {
    // Without a byte-order mark the first character is lost.
    EXPECT_EQ(Parse(StringsFileBytes(u"Cancel=Annuler", Encoding::NoByteOrderMark)),
              (Pairs{{"ancel", "Annuler"}}));
    // A single byte is no unit at all; an odd last byte is ignored.
    EXPECT_EQ(Parse("\xFF"), Pairs{});
    // The appended "c" leaves an odd byte that forms no whole unit.
    EXPECT_EQ(Parse(StringsFileBytes(u"a=b", Encoding::LittleEndian) + "c"), (Pairs{{"a", "b"}}));
}

// Line breaks carry no meaning, so comments, tabs and blank lines give the same table as one line.
TEST(ParseStringsFile, OneLineAndOnePairPerLineGiveTheSameTable) {
    const Pairs expected{{"Cancel", "Annuler"}, {"Finish", "Terminer"}, {"Cut", "Couper"}};
    const std::u16string one_line =
        u"\"Cancel\" = \"Annuler\"; /* button */ \"Finish\" = \"Terminer\"; \"Cut\" = \"Couper\"; "
        u"// menu\n";
    const std::u16string per_line =
        u"// Buttons\n"
        u"\"Cancel\" = \"Annuler\";\n"
        u"/* the last page\n   of the wizard */\n"
        u"\"Finish\" = \"Terminer\";  // Finish\n"
        u"\n\t\"Cut\"\t=\t\"Couper\"\t;\n";
    EXPECT_EQ(ParseText(one_line), expected);
    EXPECT_EQ(ParseText(per_line), expected);
}

}  // namespace
}  // namespace curatrix
