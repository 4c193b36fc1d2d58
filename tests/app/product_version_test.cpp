// Reading and ordering four-part versions, and the authoring application's version check.
#include <gtest/gtest.h>

#include <optional>

#include "app/authoring_version_check.h"
#include "app/product_version.h"
#include "app/version_range.h"
#include "tests/support/answering_prompter.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

TEST(ProductVersion, ReadsDottedAndPackedTexts) {
    struct Case {
        const char* text;
        bool valid;
        const char* shown;  // GetText: the parts when valid, else the raw text
    } cases[] = {
        {"9.2.16.0", true, "9.2.16.0"},
        {"09.02.016.00", true, "9.2.16.0"},  // leading zeros go before the number is read
        {"0.00.000.0000", true, "0.0.0.0"},  // an all-zero part is 0
        {"1.2.3.4.5", true, "1.2.3.4"},      // the fourth part is "4.5", read as 4
        {"-1.2.3.4", true, "-1.2.3.4"},
        {" 0x1F.2.3.4", true, "31.2.3.4"},  // "%i": hexadecimal after "0x"
        {"0x1F.2.3.4", true, "0.2.3.4"},    // the zero goes first, "x1F" is no number
        {"a.b.c.d", true, "0.0.0.0"},       // no number: the parts keep their values
        {"9.2.16", false, "9.2.16"},        // a missing full stop leaves a part empty
        {"9..16.0", false, "9..16.0"},
        {"", false, ""},
        {"123456", false, "123456"},      // too short for a packed form
        {"1234567", true, "1.23.67.45"},  // seven: the revision comes before the build
        {"12345678", true, "1.23.456.78"},
        {"090216000", true, "9.2.160.0"},     // nine: 09 02 160 00
        {"0902160000", false, "0902160000"},  // ten: three characters left for major
        {"12345678901", false, "12345678901"},
        {"009002001600000", false, "009002001600000"},  // fifteen: four left for major
        {"00900200160000", true, "9.2.16.0"},           // fourteen: 009 002 0016 0000
        {"123456789012", true, "1.234.5678.9012"},      // twelve
    };
    for (const Case& c : cases) {
        const CProductVersion version(c.text);
        EXPECT_EQ(version.valid(), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(version.GetText(), c.shown) << '"' << c.text << '"';
        EXPECT_EQ(version.raw(), c.text);
    }
    EXPECT_EQ(CProductVersion("9.2").major(), 9);
    EXPECT_EQ(CProductVersion("9.2").build(), -1);  // an empty part is -1

    const CProductVersion none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.GetText(), "");
    EXPECT_EQ(none.major() + none.minor() + none.build() + none.revision(), 0);
}

TEST(ProductVersion, OrdersValidByPartsAndInvalidBelowThemOrByText) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // -1 a below b, 0 equal, 1 above
    } cases[] = {
        {"9.2.16.0", "9.2.16.1", -1},
        {"9.5.100.0", "9.5.99.999", 1},  // numbers, not text
        {"09.02.016.00", "9.2.16.0", 0},
        {"10.0.0.0", "9.99.99.99", 1},
        {"-1.0.0.0", "0.0.0.0", -1},
        {"", "0.0.0.0", -1},  // an invalid version is below every valid one
        {"9.2.16", "0.0.0.0", -1},
        {"9.2", "10.1", 1},  // two invalid ones compare their raw text
        {"abc", "abd", -1},
        {"9.2", "9.2", 0},
        {"", "", 0},
        {"09.2", "9.2", -1},  // raw text: no leading zeros removed
        // Raw text in UTF-16 order: U+1F600 (a surrogate pair) is below U+FF21.
        {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", -1},
    };
    for (const Case& c : cases) {
        const CProductVersion a(c.a);
        const CProductVersion b(c.b);
        const std::string label = std::string(c.a) + " vs " + c.b;
        EXPECT_EQ(a.IsLess(b), c.order < 0) << label;
        EXPECT_EQ(a.IsEqual(b), c.order == 0) << label;
        EXPECT_EQ(a.IsGreater(b), c.order > 0) << label;
        EXPECT_EQ(b.IsLess(a), c.order > 0) << label;
        EXPECT_EQ(b.IsEqual(a), c.order == 0) << label;
        EXPECT_EQ(b.IsGreater(a), c.order < 0) << label;
    }
}

TEST(VersionRange, SupportedBandIncludesBothEnds) {
    struct Case {
        const char* text;
        bool inside;
    } cases[] = {
        {"9.2.16.0", true},
        {"9.5.99.999", true},
        {"9.3.0.0", true},
        {"9.2.15.999", false},
        {"9.6.0.0", false},
        {"9.5.100.0", false},
        {"09.02.016.00", true},
        {"", false},
        {"0902160000", false},
        // Cut from the right as 09 02 160 00: 9.2.160.0 lies between 9.2.16.0 and 9.5.99.999.
        {"090216000", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SupportedAuthoringVersions().Contains(CProductVersion(c.text)), c.inside)
            << '"' << c.text << '"';
    }
}

class AuthoringVersionTest : public ::testing::Test {
  protected:
    SettingsStore StoreWith(const std::optional<std::string>& version) {
        std::filesystem::remove(dir_ / "machine.ini");
        SettingsStore store(dir_ / "machine.ini", dir_ / "user.ini");
        if (version) {
            EXPECT_EQ(store.SetString(Hive::LocalMachine, kAuthoringInstallKey,
                                      kAuthoringVersionValue, *version),
                      S_OK);
        }
        return store;
    }

    test::TempDir dir_;
};

TEST_F(AuthoringVersionTest, AsksWarnsOrGoesOnAsTheInstalledVersionSays) {
    struct Case {
        std::optional<std::string> installed;
        std::optional<PromptAnswer> answer;
        bool goes_on;
        const char* shown;  // nullptr: nothing shown
        PromptButtons buttons;
        PromptIcon icon;
    } cases[] = {
        {std::nullopt, PromptAnswer::Ok, true, kAuthoringNotInstalled, PromptButtons::OkCancel,
         PromptIcon::Question},
        {std::nullopt, PromptAnswer::Cancel, false, kAuthoringNotInstalled, PromptButtons::OkCancel,
         PromptIcon::Question},
        {"9.2.16.0", std::nullopt, true, nullptr, {}, {}},
        {"9.5.99.999", std::nullopt, true, nullptr, {}, {}},
        {"9.2.15.999", std::nullopt, false, kAuthoringTooOld, PromptButtons::Ok,
         PromptIcon::Exclamation},
        {"", std::nullopt, false, kAuthoringTooOld, PromptButtons::Ok, PromptIcon::Exclamation},
        {"0902160000", std::nullopt, false, kAuthoringTooOld, PromptButtons::Ok,
         PromptIcon::Exclamation},
        {"9.6.0.0", PromptAnswer::Yes, true, kAuthoringTooNew, PromptButtons::YesNo,
         PromptIcon::Question},
        {"9.5.100.0", PromptAnswer::No, false, kAuthoringTooNew, PromptButtons::YesNo,
         PromptIcon::Question},
    };
    for (const Case& c : cases) {
        const std::string label = c.installed ? '"' + *c.installed + '"' : "no value";
        const SettingsStore store = StoreWith(c.installed);
        test::AnsweringPrompter prompter(c.answer ? std::deque{*c.answer}
                                                  : std::deque<PromptAnswer>{});
        EXPECT_EQ(CheckAuthoringVersion(store, prompter), c.goes_on) << label;
        if (c.shown == nullptr) {
            EXPECT_TRUE(prompter.shown().empty()) << label;
            continue;
        }
        ASSERT_EQ(prompter.shown().size(), 1u) << label;
        EXPECT_EQ(prompter.shown()[0].text, c.shown) << label;
        EXPECT_EQ(prompter.shown()[0].buttons, c.buttons) << label;
        EXPECT_EQ(prompter.shown()[0].icon, c.icon) << label;
    }
}

}  // namespace
}  // namespace curatrix
