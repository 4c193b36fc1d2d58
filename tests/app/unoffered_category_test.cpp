// The curatrix program asked for a configured category that the source's catalogue does
// not hold.
#include <gtest/gtest.h>

#include "platform/file_util.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Configured, but in no catalogue.
constexpr const char* kGone = "{A1B2C3D4-0009-4000-8000-000000000009}";

// Writes a configuration with two categories: MATH, which the source offers, and GONE, whose GUID
// is in no catalogue.
class UnofferedCategoryTest : public test::DemoSourceFixture {
  protected:
    void SetUp() override {
        // The base SetUp runs first, so this configuration.xml is the one in dir_ when Run starts.
        DemoSourceFixture::SetUp();
        test::WriteFile(
            dir_ / "configuration.xml",
            std::string("<Configuration><Gallery GUID=\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\" "
                        "DefaultSource=\"http://127.0.0.1:1/none\">"
                        "<Category ShortID=\"MATH\" OrderString=\"1\" "
                        "GUID=\"http://gallery.curatrix.invalid/categories/MATHEMATICS\"/>"
                        "<Category ShortID=\"GONE\" OrderString=\"2\" GUID=\"") +
                kGone + "\"/></Gallery></Configuration>");
    }
};

TEST_F(UnofferedCategoryTest, IsReportedAndFailsTheRunWhileTheOfferedOnesGoThrough) {
    const fs::path gallery = dir_ / "gallery";
    const fs::path mirror = dir_ / "mirror";
    // GONE comes first in one case and last in the other, once with a folder source and once with
    // a web source, so neither its position nor the kind of source decides whether it is reported.
    struct Case {
        std::vector<std::string> args;
        fs::path expected_file;  // what the offered category brings
    } cases[] = {
        {{"/installsome", "/c", "GONE", "/c", "MATH", "/source", source_.string(), "/destination",
          gallery.string()},
         gallery / "math" / "triangle.svg"},
        {{"/downloadsome", "/c", "MATH", "/c", "GONE", "/source", server_.Url("/demo"),
          "/destination", mirror.string()},
         mirror / "math-geometry.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto result = Run(c.args);
        // A single unoffered category makes the run exit with 1, while the file check below shows
        // the offered category was still installed or downloaded.
        EXPECT_EQ(result.exit_code, 1) << result.err;
        // The message names the category by its GUID, not by its ShortID GONE.
        EXPECT_NE(result.err.find(std::string("Not offered by the source: ") + kGone),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(fs::exists(c.expected_file)) << c.expected_file;
    }
}

}  // namespace
}  // namespace curatrix
