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
        {{"/bin/ls", folder}, "readdir:EIO:" + folder + "$", 2, "Input/output error"},
        {{"/bin/ls", folder}, "readdir:EIO:" + folder.substr(0, folder.size() - 1) + "$", 0, ""},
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
    const test::ProcessResult result = test::RunProgram(
        {"/bin/sh", "-c", "cat \"$0\"; cat \"$0\"", (dir / "a.txt").string()}, env);
    // Each cat is a process of its own with fresh counters, so both fail once.
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(test::ReadFile(dir / "log"), "open " + (dir / "a.txt").string() +
                                               " Input/output error\n"
                                               "open " +
                                               (dir / "a.txt").string() + " Input/output error\n");
}

// A sweep counts the calls of a run, then fails each of them by its number.
TEST(FaultShim, CountsTheChosenCallsAndFailsOnlyTheNthOne) {
    TempDir dir;
    test::WriteFile(dir / "a.txt", "a");
    const std::string file = (dir / "a.txt").string();
    const auto run = [&](const std::string& nth) {
        auto env = test::FaultEnvironment("");
        env.erase("CURATRIX_FAULT");
        env["CURATRIX_FAULT_NTH"] = nth;
        env["CURATRIX_FAULT_COUNT_FILE"] = (dir / "count").string();
        env["CURATRIX_FAULT_LOG"] = (dir / "log").string();
        std::filesystem::remove(dir / "count");
        std::filesystem::remove(dir / "log");
        return test::RunProgram({"/bin/cat", file, file}, env);
    };

    // cat opens each file once (the C library opens its locale files past the wrappers).
    test::ProcessResult result = run("open,fstat:0");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "aa");
    const long counted = std::stol(test::ReadFile(dir / "count"));
    EXPECT_EQ(counted, 2 + 3);  // cat looks at its output and each input
    EXPECT_FALSE(std::filesystem::exists(dir / "log"));

    // The second open fails: the second file's.
    result = run("open:2:EACCES");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
    EXPECT_NE(test::ReadFile(dir / "log").find(" Permission denied"), std::string::npos);
    EXPECT_EQ(std::stol(test::ReadFile(dir / "count")), 2);

    // One failure only: the counted call after the last one changes nothing.
    result = run("open,fstat:" + std::to_string(counted + 1) + ":EIO");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "aa");
}

}  // namespace
}  // namespace curatrix
