/*
 * Checks that FailureText fills a detail's %s placeholders with its arguments from left to right.
 * A placeholder with no argument left stays as it is, and a %s inside an argument is not filled
 * again. FailureWithStep puts the step's name before the text.
 */
#include "ui/failure_text.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

TEST(FailureText, FillsThePlaceholdersInOrder) {
    const struct {
        FailureDetail detail;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{FailureStep::OpenArchive, "the package holds more than one imsmanifest.xml", {}},
         "the package holds more than one imsmanifest.xml"},
        {{FailureStep::CheckNames,
          "the catalogue names package %s but its manifest says %s",
          {"a", "b%s"}},
         "the catalogue names package a but its manifest says b%s"},
        {{FailureStep::Copy, "%s cannot be written: %s", {"x.svg"}}, "x.svg cannot be written: %s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail.text);
        EXPECT_EQ(FailureText(c.detail), c.text);
    }
    EXPECT_EQ(FailureWithStep(cases[3].detail), "copying files: x.svg cannot be written: %s");
    // With FailureStep::None no step name is put before the text, so only the filled text remains.
    EXPECT_EQ(FailureWithStep({FailureStep::None, "%s", {"canceled"}}), "canceled");
}

}  // namespace
}  // namespace curatrix
