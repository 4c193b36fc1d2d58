/*
 * Table tests for telling web addresses from folder paths, for percent-encoding file names, and
 * for joining a base URL with an encoded name.
 */
#include "engine/web_address.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

// A drive letter such as "c:" fails because no "//" follows the colon, while "svn+ssh" shows that
// a scheme may contain "+"; a space in the scheme, a single slash, or nothing after the colon all
// fail.
TEST(IsWebAddress, NeedsASchemeFollowedByTwoSlashes) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"http://gallery.example.com/content", true},
        {"https://host", true},
        {"svn+ssh://host/x", true},
        {"C:\\Gallery\\Source", false},
        {"c:/gallery", false},
        {"/srv/gallery", false},
        {"relative/folder", false},
        {"http:/host", false},
        {"http:", false},
        {"ht tp://host", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWebAddress(c.text), c.expected) << c.text;
    }
}

// A backslash becomes "/", and every other byte outside the kept set becomes % plus two uppercase
// hex digits. A UTF-8 é therefore becomes %C3%A9, one escape per byte, and "%" itself becomes %25.
TEST(EncodeUrlFileName, EncodesBytesOutsideTheKeptSet) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Clip Art\\my picture.zip", "Clip%20Art/my%20picture.zip"},
        {"caf\xC3\xA9.zip", "caf%C3%A9.zip"},
        {"Keep-_.!~*'():/AZaz09", "Keep-_.!~*'():/AZaz09"},
        {"a#b?c&d=e%f+g\"h<i>", "a%23b%3Fc%26d%3De%25f%2Bg%22h%3Ci%3E"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeUrlFileName(c.name), c.expected) << c.name;
    }
}

// The base and the name are joined with one "/", and the name is encoded as in EncodeUrlFileName.
TEST(MakeDownloadUrl, JoinsBaseAndEncodedName) {
    EXPECT_EQ(MakeDownloadUrl("http://host/gallery", "Maths\\Fractions 1.zip"),
              "http://host/gallery/Maths/Fractions%201.zip");
}

}  // namespace
}  // namespace curatrix
