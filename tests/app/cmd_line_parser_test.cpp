/*
 * Drives the command-line parser through a whole application context and checks, for each argument
 * list, whether parsing succeeds, which error is reported first as "ID: detail", and which fields
 * of the command-line context end up set. ParseLine builds a fresh context for every call, so no
 * state carries from one case to the next. The last test parses mode switches against a settings
 * store in a temporary folder, then runs the selected operation to see whether it writes the user
 * settings file.
 */
#include "app/cmd_line_parser.h"

#include <gtest/gtest.h>

#include "app/application_context.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

// Parses with the real option table and tells which operation was selected.
struct ParseOutcome {
    bool ok = false;
    std::string error;  // "ID: detail"
    CCmdLineContext context;
};

// Answers every prompt with Cancel and keeps no record of what was asked.
class RecordingPrompter : public IPrompter {
  public:
    PromptAnswer Prompt(const std::string&, PromptButtons, PromptIcon) override {
        return PromptAnswer::Cancel;
    }
};

ParseOutcome ParseLine(std::vector<std::string> arguments) {
    RecordingPrompter prompter;
    // Paths under /nonexistent keep this store away from any real settings file; ParseLine never
    // runs the selected operation.
    CSetupController setup(SettingsStore("/nonexistent/m.ini", "/nonexistent/u.ini"));
    CApplicationContext app(setup, prompter);
    // The program name goes first, as in argv, so the options start at the second element.
    arguments.insert(arguments.begin(), "curatrix");
    ParseOutcome outcome;
    outcome.ok = app.parser.Parse(arguments);
    // Only the first recorded error is reported, joined as id, colon and space, detail, which is
    // the form the case table expects.
    if (const auto& error = app.parser.FirstError()) {
        outcome.error = error->id + ": " + error->detail;
    }
    // Copied even when parsing fails, so the tests can see what was parsed.
    outcome.context = app.cmdLine;
    return outcome;
}

// The table shows that /, - and -- all work as prefixes, and that names are case-sensitive. A
// value option followed by anything that looks like an option, even "/source:y", has no value. A
// switch given a value counts as unknown. A second mode, or the same mode twice, is refused and
// named, but a plain switch may repeat. --connections accepts 1 to 16 inclusive, so 0, 17, "4x"
// and an empty value all fail.
TEST(CmdLineParser, SyntaxAndErrors) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error;
    } cases[] = {
        {{}, true, ""},
        {{"/source", "X"}, true, ""},
        {{"-source", "X"}, true, ""},
        {{"--source", "X"}, true, ""},
        {{"/Source", "X"}, false, "UNKNOWN_PARAM: Source"},
        {{"/source"}, false, "PARAM_NO_VALUE: source"},
        {{"/source", "/verbose"}, false, "PARAM_NO_VALUE: source"},
        {{"/source", "-x"}, false, "PARAM_NO_VALUE: source"},
        {{"/source", "/source:y"}, false, "PARAM_NO_VALUE: source"},
        {{"/verbose:yes"}, false, "UNKNOWN_PARAM: verbose"},
        {{"/nosuch:1"}, false, "UNKNOWN_PARAM: nosuch"},
        {{"/install", "/update"}, false, "GENERIC_ERROR: update"},
        {{"/register", "/register"}, false, "GENERIC_ERROR: register"},
        {{"/verbose", "/verbose"}, true, ""},
        {{"--connections", "1"}, true, ""},
        {{"--connections=16"}, true, ""},
        {{"--connections", "0"},
         false,
         "GENERIC_ERROR: --connections takes a whole number from 1 to 16, not \"0\""},
        {{"--connections", "17"},
         false,
         "GENERIC_ERROR: --connections takes a whole number from 1 to 16, not \"17\""},
        {{"--connections=4x"},
         false,
         "GENERIC_ERROR: --connections takes a whole number from 1 to 16, not \"4x\""},
        {{"--connections="},
         false,
         "GENERIC_ERROR: --connections takes a whole number from 1 to 16, not \"\""},
        // A bare word is refused, naming the word and the /c it most likely lacks; the first
        // one is named, wherever it stands.
        {{"/installsome", "ARTS"},
         false,
         "GENERIC_ERROR: \"ARTS\" is neither an option nor the value of one; category ids are "
         "given with /c, for example /c ARTS"},
        {{"ARTS", "MATH", "/installsome"},
         false,
         "GENERIC_ERROR: \"ARTS\" is neither an option nor the value of one; category ids are "
         "given with /c, for example /c ARTS"},
        {{"/installsome", "/c", "ARTS", "MATH"},
         false,
         "GENERIC_ERROR: \"MATH\" is neither an option nor the value of one; category ids are "
         "given with /c, for example /c MATH"},
        {{"/installsome", "/c", "ARTS", "/c", "MATH"}, true, ""},
    };
    for (const auto& c : cases) {
        const auto outcome = ParseLine(c.args);
        // Joins the arguments, each followed by a space, only to label a failed expectation.
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        EXPECT_EQ(outcome.ok, c.ok) << line;
        EXPECT_EQ(outcome.error, c.error) << line;
    }
}

TEST(CmdLineParser, ValuesReachTheirFields) {
    // Only the first colon splits the name from the value, so the drive colon and the later colon
    // stay in the value.
    auto outcome = ParseLine({"/source:C:\\A:B"});
    EXPECT_EQ(outcome.context.source, "C:\\A:B");

    // A destination that ends in a quote gets a backslash in the quote's place, while the proxy
    // keeps its trailing quote unchanged.
    outcome = ParseLine({"/destination", "C:\\Out\"", "/proxy", "p\""});
    EXPECT_EQ(outcome.context.destination, "C:\\Out\\");
    EXPECT_EQ(outcome.context.proxy, "p\"");

    // Repeated /c values build up in the order given, whatever prefix or = form each one uses.
    outcome = ParseLine({"/c", "A", "-c", "B", "--c=C"});
    EXPECT_EQ(outcome.context.categoryIds, (std::vector<std::string>{"A", "B", "C"}));

    // An absolute path after a value option is its value unless it names an option.
    outcome = ParseLine({"/destination", "/srv/gallery", "/register"});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.context.destination, "/srv/gallery");
    // In the = form the value is taken directly, so whether it looks like an option does not
    // matter.
    outcome = ParseLine({"--destination=/srv/gallery", "/register"});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.context.destination, "/srv/gallery");

    // A later /source replaces the earlier one. Switches that are not given keep their defaults:
    // verbose stays false and connections stays kDefaultConnections.
    outcome = ParseLine({"/source", "a", "/source", "b", "/remote", "/allowdownload"});
    EXPECT_EQ(outcome.context.source, "b");
    EXPECT_TRUE(outcome.context.remote);
    EXPECT_TRUE(outcome.context.allowDownload);
    EXPECT_FALSE(outcome.context.verbose);
    EXPECT_EQ(outcome.context.connections, kDefaultConnections);
    EXPECT_EQ(ParseLine({"--connections", "7"}).context.connections, 7u);
}

TEST(CmdLineParser, TheModeSwitchSelectsItsOperation) {
    // "register" writes the settings store; no mode selects the interactive run.
    struct Case {
        std::vector<std::string> args;
        bool registers;
    } cases[] = {
        {{"/register"}, true},
        {{"/verbose", "/register", "/remote"}, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, so a u.ini written by one case cannot satisfy the check
        // in the next.
        test::TempDir dir;
        RecordingPrompter prompter;
        CSetupController setup(SettingsStore(dir / "m.ini", dir / "u.ini"));
        CApplicationContext app(setup, prompter);
        std::vector<std::string> line{"curatrix"};
        line.insert(line.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(app.parser.Parse(line));
        // Set after parsing so that the operation that runs has a destination inside the test's
        // own folder.
        app.cmdLine.destination = dir.path().string();
        // The selected operation is given an empty CConfiguration; registering returns 0 here.
        EXPECT_EQ(app.selected(app.cmdLine, CConfiguration()), c.registers ? 0 : 1);
        EXPECT_EQ(fs::exists(dir / "u.ini"), c.registers);
    }
}

}  // namespace
}  // namespace curatrix
