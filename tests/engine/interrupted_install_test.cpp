// Installs that stop half way through a package: killed between the package's files and its
// record, or failing on one of its files. Neither may leave files that no record lists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/gallery_installation.h"
#include "engine/installed_manifest.h"
#include "engine/package_journal.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "platform/work_folder.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kCollection = "{0D1C2B3A-0002-4000-8000-00000000000B}";

test::PackageSpec Package(const std::string& id, const std::vector<std::string>& files,
                          const std::string& missing = {}) {
    test::ItemSpec item{id + ".item", "Item", {}, {}};
    for (const std::string& file : files) {
        item.resources.push_back({id + ":" + file, file, id + " " + file, file == missing});
    }
    return {id, "1.0", {{id + ".org", "Organization", {item}}}};
}

class InterruptedInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(temp_folder_);
        fs::create_directories(source_);
    }

    // Writes the packages as archives and a catalogue that lists them in one collection.
    void WriteSource(const std::vector<test::PackageSpec>& packages) {
        std::string files;
        for (const test::PackageSpec& spec : packages) {
            const fs::path folder = test::WritePackage(dir_ / "packages" / spec.id, spec);
            ASSERT_TRUE(CreateArchiveFromFolder(source_ / (spec.id + ".zip"), folder));
            files += "<file id=\"" + spec.id + "\" version=\"1.0\">" + spec.id + ".zip</file>";
        }
        test::WriteFile(source_ / "gallery_categories.xml",
                        std::string("<gallery><categories><category id=\"") + kCollection +
                            "\" version=\"1.0\"><title><string language=\"en\">Arts</string>"
                            "</title><files>" +
                            files + "</files></category></categories></gallery>");
    }

    // Opens the gallery and installs what the catalogue lists; returns the engine.
    std::unique_ptr<CGalleryInstallation> Install(
        std::function<void(const std::string&)> files_written = {}) {
        std::unique_ptr<CGalleryInstallation> engine;
        EXPECT_EQ(CGalleryInstallation::Create(engine), S_OK);
        EXPECT_EQ(engine->Open(gallery_, source_.string(), true), S_OK)
            << engine->openFailure().text;
        engine->FindCollection(kCollection)->SetAction(CollectionAction::Install);
        engine->SetFilesWrittenHook(std::move(files_written));
        IgnoreResult(engine->Run());  // the test looks at what the run left
        return engine;
    }

    // The gallery's files, the record folder left out.
    std::string Content() const {
        std::string all;
        for (const std::string& line : Lines(test::SnapshotFiles(gallery_))) {
            if (!line.starts_with("Uninstall/") && !line.starts_with("imsmanifest.xml=")) {
                all += line + "\n";
            }
        }
        return all;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    TempDir dir_;
    fs::path temp_folder_ = dir_ / "tmp";
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", temp_folder_.string()};
    fs::path source_ = dir_ / "source";
    fs::path gallery_ = dir_ / "gallery";
};

TEST_F(InterruptedInstallTest, ARunKilledBeforeAPackagesRecordLeavesNoneOfItsNewFiles) {
    WriteSource({Package("arts", {"arts/a.svg", "shared.svg"})});
    Install();
    ASSERT_TRUE(fs::exists(RecordPath("arts", gallery_)));
    test::WriteFile(gallery_ / "notes" / "teacher.txt", "the user's own");
    WriteSource({Package("arts", {"arts/a.svg", "shared.svg"}),
                 Package("science", {"science/s1.svg", "shared.svg", "science/deep/s2.svg",
                                     "notes/teacher.txt"})});

    // A run in a process of its own, killed by SIGKILL once the science files are in the
    // gallery and before its record is.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Install([](const std::string& identifier) {
            if (identifier == "science") {
                ::kill(::getpid(), SIGKILL);
            }
        });
        ::_exit(3);  // the hook never stopped the run
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(fs::exists(gallery_ / "science" / "deep" / "s2.svg"));
    ASSERT_FALSE(fs::exists(RecordPath("science", gallery_)));
    ASSERT_TRUE(fs::exists(PackageJournal::PathIn(gallery_)));
    ASSERT_TRUE(fs::exists(temp_folder_ / "gallery"));  // the dead run's work folder

    // What any next run does first: the open repairs the gallery.
    std::unique_ptr<CGalleryInstallation> engine;
    ASSERT_EQ(CGalleryInstallation::Create(engine), S_OK);
    EXPECT_EQ(engine->workFolder(), temp_folder_ / "gallery");  // the dead run's name is free
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    EXPECT_EQ(Content(),
              "arts/a.svg=arts arts/a.svg\n"
              "notes/teacher.txt=science notes/teacher.txt\n"  // overwritten, but the user's
              "shared.svg=science shared.svg\n");              // and the other package's
    EXPECT_FALSE(fs::exists(PackageJournal::PathIn(gallery_)));
    EXPECT_FALSE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
    EXPECT_FALSE(engine->FindCollection(kCollection)->file(1)->installed);
    engine.reset();
    EXPECT_TRUE(fs::is_empty(temp_folder_));

    // The rerun completes the installation.
    Install();
    EXPECT_TRUE(fs::exists(gallery_ / "science" / "deep" / "s2.svg"));
    EXPECT_FALSE(fs::exists(PackageJournal::PathIn(gallery_)));
}

TEST_F(InterruptedInstallTest, APackageThatFailsOnAFileLeavesNoneOfItsNewFiles) {
    WriteSource({Package("arts", {"arts/a.svg", "shared.svg"})});
    Install();
    test::WriteFile(gallery_ / "notes" / "teacher.txt", "the user's own");
    // The archive lacks its fourth file: the first three are in the gallery when it fails.
    // A later package of the run installs one of its new files, which must stay.
    WriteSource({Package("arts", {"arts/a.svg", "shared.svg"}),
                 Package("science",
                         {"science/s1.svg", "science/s2.svg", "shared.svg", "science/lost.svg",
                          "notes/teacher.txt"},
                         "science/lost.svg"),
                 Package("music", {"music/m.svg", "science/s2.svg"})});
    auto engine = Install();
    EXPECT_EQ(engine->FindCollection(kCollection)->result(), E_FAIL);
    EXPECT_EQ(Content(),
              "arts/a.svg=arts arts/a.svg\n"
              "music/m.svg=music music/m.svg\n"
              "notes/teacher.txt=the user's own\n"
              "science/s2.svg=music science/s2.svg\n"
              "shared.svg=science shared.svg\n");
    EXPECT_FALSE(fs::exists(PackageJournal::PathIn(gallery_)));
    EXPECT_FALSE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
}

}  // namespace
}  // namespace curatrix
