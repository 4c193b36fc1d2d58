// The fault library itself: the rules of other tests only mean something when it fails the
// calls they name, and only those.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

TEST(FaultShim, FailsOnlyTheCallsItsRuleNamesAndLetsTheFirstOnesThrough) {
    TempDir dir;
    test::WriteFile(dir / "listed.txt", "text");
    const std::string folder = dir.path().string();
    const std::string file = (dir / "listed.txt").string();

    struct Case {
        std::vector<std::string> argv;
        std::string rules;
        int exit_code;
        std::string in_err;
    };
    const Case cases[] = {
        {{"/bin/ls", folder}, "", 0, ""},
        {{"/bin/ls", folder}, "readdir:EIO:" + folder, 2, "Input/output error"},
        {{"/bin/ls", folder}, "readdir:EIO:/elsewhere", 0, ""},
        {{"/bin/cat", file}, "open:EACCES:listed", 1, "Permission denied"},
        {{"/bin/cat", file}, "open:EACCES:listed:1", 0, ""},
        {{"/usr/bin/head", "-c", "2", file}, "read:EIO:listed", 1, "Input/output error"},
        {{"/bin/rm", file}, "unlinkat:EROFS:listed.txt", 1, "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        const test::ProcessResult result =
            test::RunProgram(c.argv, c.rules.empty() ? std::map<std::string, std::string>{}
                                                     : test::FaultEnvironment(c.rules));
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_NE(result.err.find(c.in_err), std::string::npos) << result.err;
    }
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(FaultShim, WritesEachInjectedFailureToTheLog) {
    TempDir dir;
    test::WriteFile(dir / "a.txt", "a");
    auto env = test::FaultEnvironment("open:EIO:a.txt:0:1");
    env["CURATRIX_FAULT_LOG"] = (dir / "log").string();
    const test::ProcessResult result =
        test::RunProgram({"/bin/sh", "-c", "cat \"$0\"; cat \"$0\"", (dir / "a.txt").string()}, env);
    // Each cat is a process of its own with fresh counters, so both fail once.
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(test::ReadFile(dir / "log"),
              "open " + (dir / "a.txt").string() + " Input/output error\n"
              "open " + (dir / "a.txt").string() + " Input/output error\n");
}

}  // namespace
}  // namespace curatrix
