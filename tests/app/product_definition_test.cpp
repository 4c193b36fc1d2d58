// Product definition files: where the local one is found, how both files read, and the
// check for a newer version against a loopback server.
#include "app/product_definition.h"

#include <gtest/gtest.h>

#include "tests/support/answering_prompter.h"
#include "tests/support/test_support.h"
#include "tests/support/update_server.h"
#include "ui/plain_update_downloader.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::AnsweringPrompter;
using test::ScopedEnv;
using test::TempDir;

// Builds a local definition text with one Product element directly inside Definition; the
// attributes are spliced in as given, so the caller writes the quotes, and an empty argument
// yields a Product with no values.
std::string LocalFile(const std::string& product_attributes) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><Definition Location="x">)"
           "<Product " +
           product_attributes + "/></Definition>";
}

// Every test gets a fresh temporary folder, and the folders root points into it so that no marker
// file from elsewhere is seen.
class ProductDefinitionTest : public ::testing::Test {
  protected:
    // The name may hold a subfolder, as in "program/Curatrix.xml"; the returned full path is what
    // the definition is built from.
    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        test::WriteFile(path, text);
        return path;
    }

    // Declared before root_ because members are built in declaration order and root_'s value is
    // derived from dir_.
    TempDir dir_;
    // No marker file of a test computer unless a test puts one there.
    ScopedEnv root_{"CURATRIX_FOLDERS_ROOT", (dir_ / "root").string()};
};

TEST_F(ProductDefinitionTest, LocalFileNeedsItsThreeValues) {
    struct Case {
        std::string text;
        bool loads;
        const char* url;  // after loading
        bool no_updates;
    } cases[] = {
        {LocalFile(
             R"(CurrentVersion="1.2.3.4" RemoteVersionFile="v.xml" RemoteVersionFileURL="http://h/u/")"),
         true, "http://h/u/", false},
        {LocalFile(
             R"(CurrentVersion="1.2.3.4" RemoteVersionFile="v.xml" RemoteVersionFileURL="http://h/u")"),
         true, "http://h/u/", false},
        {LocalFile(
             R"(CurrentVersion="1.2.3.4" RemoteVersionFile="v.xml" RemoteVersionFileURL="u" NoUpdates="true")"),
         true, "u/", true},
        {LocalFile(
             R"(CurrentVersion="1.2.3.4" RemoteVersionFile="v.xml" RemoteVersionFileURL="u" NoUpdates="True")"),
         true, "u/", false},
        {LocalFile(R"(RemoteVersionFile="v.xml" RemoteVersionFileURL="u")"), false, "u/", false},
        {LocalFile(R"(CurrentVersion="1.2" RemoteVersionFile="v.xml" RemoteVersionFileURL="u")"),
         false, "u/", false},  // an invalid version has no text
        {LocalFile(R"(CurrentVersion="1.2.3.4" RemoteVersionFileURL="u")"), false, "u/", false},
        {LocalFile(R"(CurrentVersion="1.2.3.4" RemoteVersionFile="v.xml")"), false, "", false},
        // Only a direct child named exactly "Product" counts, and the first one.
        {R"(<D><Group><Product CurrentVersion="1.2.3.4" RemoteVersionFile="v" RemoteVersionFileURL="u"/></Group></D>)",
         false, "", false},
        {R"(<D><product CurrentVersion="1.2.3.4" RemoteVersionFile="v" RemoteVersionFileURL="u"/></D>)",
         false, "", false},
        {R"(<D><Product CurrentVersion="1.2.3.4" RemoteVersionFile="v" RemoteVersionFileURL="first"/>)"
         R"(<Product CurrentVersion="1.2.3.4" RemoteVersionFile="v" RemoteVersionFileURL="second"/></D>)",
         true, "first/", false},
        {"<D><Product", false, "", false},
        {"", false, "", false},
    };
    // Each case overwrites the same file and builds a new definition, so no loaded state carries
    // over between cases.
    for (const Case& c : cases) {
        CProductDefinition definition(Write("Curatrix.xml", c.text));
        EXPECT_EQ(definition.Load(), c.loads) << c.text;
        EXPECT_EQ(definition.remoteVersionFileUrl(), c.url) << c.text;
        EXPECT_EQ(definition.noUpdates(), c.no_updates) << c.text;
    }
}

// A failed Load leaves the definition unloaded, and a later GetCurrentVersion reads the file
// again; a successful read is cached.
TEST_F(ProductDefinitionTest, UnreadableFileCountsAsVersionZeroAndIsReadAgainLater) {
    CProductDefinition definition(dir_ / "Curatrix.xml");
    EXPECT_FALSE(definition.Load());
    EXPECT_EQ(definition.GetCurrentVersion().GetText(), "0.0.0.0");
    EXPECT_TRUE(definition.GetCurrentVersion().valid());

    // No Load call follows this write: GetCurrentVersion itself reads the file because the earlier
    // attempt failed.
    Write("Curatrix.xml",
          LocalFile(R"(CurrentVersion="2.0.0.1" RemoteVersionFile="v" RemoteVersionFileURL="u")"));
    EXPECT_EQ(definition.GetCurrentVersion().GetText(), "2.0.0.1");
    // Once read, the file is not read again.
    fs::remove(dir_ / "Curatrix.xml");
    // Load still succeeds with the file gone, since the values from the earlier read are kept.
    EXPECT_TRUE(definition.Load());
    EXPECT_EQ(definition.GetCurrentVersion().GetText(), "2.0.0.1");
}

// A relative name is resolved when the definition is built: a copy beside the program wins, else
// the path under the common files folder is used even if nothing is there. An absolute path is
// taken unchanged.
TEST_F(ProductDefinitionTest, RelativeNameIsLookedForBesideTheProgramThenInCommonFiles) {
    const ScopedEnv program("CURATRIX_PROGRAM_DIR", (dir_ / "program").string());
    const ScopedEnv common("CURATRIX_COMMON_FILES_DIR", (dir_ / "common").string());
    // Expected although no such file exists, since the program folder has no copy yet.
    const fs::path installed = dir_ / "common" / kProductUpdateFolder / "Curatrix.xml";
    EXPECT_EQ(CProductDefinition("Curatrix.xml").GetFilePath(), installed);

    // An empty file is enough: only its presence beside the program is checked when choosing the
    // path.
    Write("program/Curatrix.xml", "");
    EXPECT_EQ(CProductDefinition("Curatrix.xml").GetFilePath(), dir_ / "program" / "Curatrix.xml");
    EXPECT_EQ(CProductDefinition(dir_ / "elsewhere.xml").GetFilePath(), dir_ / "elsewhere.xml");
}

TEST_F(ProductDefinitionTest, ComparesInstalledVersionWithAnother) {
    struct Case {
        const char* installed;  // nullptr: no file
        const char* other;
        int order;
    } cases[] = {
        {"1.0.0.0", "1.0.0.0", 0}, {"1.0.0.0", "1.0.0.1", -1}, {"1.10.0.0", "1.9.0.0", 1},
        {nullptr, "0.0.0.1", -1},  {nullptr, nullptr, 0},
    };
    // Removing first makes the nullptr case really have no file; the path is returned either way,
    // so a definition is always built.
    auto make = [this](const char* name, const char* version) {
        fs::remove(dir_ / name);
        if (version != nullptr) {
            Write(name, LocalFile(std::string("CurrentVersion=\"") + version +
                                  R"(" RemoteVersionFile="v" RemoteVersionFileURL="u")"));
        }
        return dir_ / name;
    };
    // The four comparisons are checked together so that exactly one of lower, equal and higher
    // holds and DiffersFrom is the negation of IsEqualTo.
    for (const Case& c : cases) {
        CProductDefinition installed(make("installed.xml", c.installed));
        CProductDefinition other(make("other.xml", c.other));
        EXPECT_EQ(installed.IsEqualTo(other), c.order == 0);
        EXPECT_EQ(installed.DiffersFrom(other), c.order != 0);
        EXPECT_EQ(installed.IsLowerThan(other), c.order < 0);
        EXPECT_EQ(installed.IsHigherThan(other), c.order > 0);
    }
}

class UpdateCheckTest : public ProductDefinitionTest {
  protected:
    // The local file that points at the server's "/updates" folder (no trailing "/").
    CProductDefinition& Installed(const std::string& version, const std::string& extra = "") {
        // Extra attributes go after the three required ones, so a test can add NoUpdates without
        // rewriting the rest.
        Write("Curatrix.xml",
              LocalFile("CurrentVersion=\"" + version + R"(" RemoteVersionFile="version.xml" )" +
                        "RemoteVersionFileURL=\"" + server_.Url("/updates") + "\" " + extra));
        // Replaces any earlier definition, so each call starts unloaded and reads the file just
        // written.
        definition_ = std::make_unique<CProductDefinition>(dir_ / "Curatrix.xml");
        return *definition_;
    }
    static std::string Remote(const std::string& products) {
        return "<Updates Location=\"x\">" + products + "</Updates>";
    }
    // Needs Installed to have been called first, since it dereferences definition_.
    bool Check() { return definition_->CheckForUpdate(prompter_, downloader_); }
    bool TempFolderEmpty() const { return fs::is_empty(dir_ / "tmp"); }

    test::UpdateServer server_;
    AnsweringPrompter prompter_;
    // Builds the tmp folder during member initialization, ahead of downloader_, which is declared
    // after it; dir_ already exists because the base class is built first.
    bool made_tmp_ = fs::create_directories(dir_ / "tmp");
    CPlainUpdateDownloader downloader_{dir_ / "tmp"};
    std::unique_ptr<CProductDefinition> definition_;
};

TEST_F(UpdateCheckTest, OnlyAHigherRemoteVersionIsAnUpdate) {
    struct Case {
        const char* remote;
        bool update;
    } cases[] = {{"2.0.0.0", true},  {"1.5.0.1", true},      {"1.5.0.0", false},
                 {"1.4.9.9", false}, {"01.05.00.00", false}, {"", false}};
    for (const Case& c : cases) {
        server_.Serve("/updates/version.xml",
                      Remote(std::string(R"(<Product UpdateVersion=")") + c.remote +
                             R"(" UpdateInstallFile="setup.run"/>)"));
        // Installed follows Serve so each case checks against the version file just set.
        Installed("1.5.0.0");
        EXPECT_EQ(Check(), c.update) << c.remote;
        EXPECT_TRUE(definition_->remoteLoaded());
    }
    // The trailing "/" was added before the file name; the version file is not kept.
    EXPECT_EQ(server_.requested().front(), "/updates/version.xml");
    // A plain check prompts nothing, whether or not it finds an update.
    EXPECT_TRUE(prompter_.shown().empty());
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(UpdateCheckTest, NoUpdatesExactlyTrueNeverContactsTheServer) {
    server_.Serve("/updates/version.xml",
                  Remote(R"(<Product UpdateVersion="9.0.0.0" UpdateInstallFile="s"/>)"));
    Installed("1.0.0.0", R"(NoUpdates="true")");
    EXPECT_FALSE(Check());
    EXPECT_TRUE(server_.requested().empty());

    Installed("1.0.0.0", R"(NoUpdates="True")");
    EXPECT_TRUE(Check());
    EXPECT_EQ(server_.requested().size(), 1u);
}

TEST_F(UpdateCheckTest, ReadsTheRemoteFileAndFillsInTheInstallerAddress) {
    server_.Serve("/updates/version.xml",
                  Remote(R"(<Product UpdateVersion="2.0.0.0" UpdateInstallFile="setup.run" )"
                         R"(UpdateInstallURL="http://mirror/files" UpdateInstallSize="12 MB" )"
                         R"(UpdateWebPage="http://w/" UpdateInstallSHA256="ab" Unknown="x"/>)"));
    Installed("1.0.0.0");
    ASSERT_TRUE(Check());
    EXPECT_EQ(definition_->updateVersion().GetText(), "2.0.0.0");
    EXPECT_EQ(definition_->UpdateInstallAddress(), "http://mirror/files/setup.run");
    EXPECT_EQ(definition_->updateInstallSize(), "12 MB");
    EXPECT_EQ(definition_->updateWebPage(), "http://w/");
    EXPECT_EQ(definition_->updateInstallSha256(), "ab");

    // Without an address of its own the installer lies beside the version file.
    server_.Serve("/updates/version.xml",
                  Remote(R"(<Product UpdateVersion="2.0.0.0" UpdateInstallFile="setup.run"/>)"));
    Installed("1.0.0.0");
    ASSERT_TRUE(Check());
    // Without UpdateInstallURL the file name is joined to the folder of the remote version file.
    EXPECT_EQ(definition_->UpdateInstallAddress(), server_.Url("/updates/setup.run"));
}

// With the marker present, TestProduct is read instead of Product, and when there is no
// TestProduct, Product is used. testProduct is known before any check, and only the version read
// matters here, so the result of Check is ignored.
TEST_F(UpdateCheckTest, TestComputerReadsTheTestProduct) {
    const std::string both =
        Remote(R"(<Product UpdateVersion="1.0.0.0" UpdateInstallFile="s"/>)"
               R"(<TestProduct UpdateVersion="3.0.0.0" UpdateInstallFile="t"/>)");
    const std::string product_only =
        Remote(R"(<Product UpdateVersion="2.0.0.0" UpdateInstallFile="s"/>)");
    struct Case {
        bool marker;
        const std::string& remote;
        const char* expected;
    } cases[] = {
        {false, both, "1.0.0.0"}, {true, both, "3.0.0.0"}, {true, product_only, "2.0.0.0"}};
    for (const Case& c : cases) {
        // Removing it at the start of each case keeps a marker written by an earlier case from
        // counting in a later one.
        fs::remove(dir_ / "root" / kTestProductMarker);
        if (c.marker) {
            Write("root/testmark.dat", "");
        }
        server_.Serve("/updates/version.xml", c.remote);
        Installed("0.0.0.1");
        EXPECT_EQ(definition_->testProduct(), c.marker);
        Check();
        EXPECT_EQ(definition_->updateVersion().GetText(), c.expected);
    }
}

// A missing or productless remote file ends the check quietly, with no prompt and nothing left in
// tmp. Only a local file that does not load is shown, with its path and an exclamation icon.
TEST_F(UpdateCheckTest, FailuresEndTheCheckAndOnlyABrokenLocalFileIsShown) {
    // No remote file on the server.
    Installed("1.0.0.0");
    EXPECT_FALSE(Check());
    // A remote file without a product.
    server_.Serve("/updates/version.xml", Remote("<Other UpdateVersion=\"9.0.0.0\"/>"));
    // The server is not given a version file until this point, so the first check above failed to
    // download it.
    EXPECT_FALSE(Check());
    EXPECT_FALSE(definition_->remoteLoaded());
    EXPECT_TRUE(prompter_.shown().empty());
    EXPECT_TRUE(TempFolderEmpty());

    // A local file that does not read.
    Write("Curatrix.xml", "<Definition/>");
    // A definition separate from definition_; "<Definition/>" has no Product, so loading fails.
    CProductDefinition broken(dir_ / "Curatrix.xml");
    EXPECT_FALSE(broken.CheckForUpdate(prompter_, downloader_));
    // The prompter is shared with the checks above, so this count of one also confirms they showed
    // nothing.
    ASSERT_EQ(prompter_.shown().size(), 1u);
    EXPECT_EQ(prompter_.FirstLines()[0], kProductDefinitionProblem);
    EXPECT_NE(prompter_.shown()[0].text.find((dir_ / "Curatrix.xml").string()), std::string::npos);
    EXPECT_EQ(prompter_.shown()[0].icon, PromptIcon::Exclamation);
}

}  // namespace
}  // namespace curatrix
