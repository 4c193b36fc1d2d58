// The curatrix program interrupted with Ctrl-C while an unattended run downloads a package
// from a web server on 127.0.0.1 that stops sending half way through the body.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gallery_content.h"
#include "engine/http_transfer.h"
#include "engine/installed_manifest.h"
#include "formats/manifest_reader.h"
#include "platform/file_util.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kGalleryGuid = "{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}";
constexpr const char* kHeldPackage = "math-geometry.zip";
constexpr const char* kHeldIdentifier = "com.curatrix.demo.math.geometry";

class InterruptTest : public test::DemoSourceFixture {
  protected:
    void AddRoutes() override {
        // Taken out of the served folder, so that the handler below answers for it.
        held_body_ = test::ReadFile(source_ / kHeldPackage);
        fs::remove(source_ / kHeldPackage);
        server_.server().Get(
            std::string("/demo/") + kHeldPackage,
            [this](const httplib::Request&, httplib::Response& res) { SendHalfThenHold(res); });
    }

    void SetUp() override {
        DemoSourceFixture::SetUp();
        test::WriteFile(dir_ / "configuration.xml",
                        std::string("<Configuration><Gallery GUID=\"") + kGalleryGuid +
                            "\" DefaultSource=\"" + server_.Url("/demo") + "\"/></Configuration>");
    }

    // Announces the whole package, sends half of it and then nothing until released.
    void SendHalfThenHold(httplib::Response& res) {
        res.set_content_provider(held_body_.size(), "application/zip",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) {
                                         sink.write(held_body_.data(), held_body_.size() / 2);
                                         return true;
                                     }
                                     server_.MarkHeld();
                                     server_.WaitForRelease();
                                     return false;
                                 });
    }

    std::unique_ptr<test::RunningProgram> Start(std::vector<std::string> args) const {
        return std::make_unique<test::RunningProgram>(
            test::CuratrixCommand(dir_.path(), std::move(args)),
            test::CuratrixEnvironment(dir_.path()));
    }

    // Files of a download that never finished, anywhere under the test's folder.
    std::vector<fs::path> PartialFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".download-") || name.ends_with(".part")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    std::string held_body_;
};

TEST_F(InterruptTest, CtrlCDuringAStalledDownloadEndsTheRunAndInstallsNothingHalfWay) {
    const fs::path gallery = dir_ / "gallery";
    const auto program = Start({"/installall", "/allowdownload", "/destination", gallery.string()});
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(server_.WaitUntilHeld()) << program->Wait().err;

    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_TRUE(program->Signal(SIGINT));
    const test::ProcessResult result = program->Wait();
    const auto took = std::chrono::steady_clock::now() - interrupted;
    server_.Release();

    EXPECT_EQ(result.exit_code, 1) << result.err;
    // Ended by the cancel, not by the stall limit of the download.
    EXPECT_LT(took, kDownloadStallLimit / 2);
    EXPECT_NE(result.err.find("Canceling..."), std::string::npos) << result.err;

    EXPECT_FALSE(fs::exists(RecordPath(kHeldIdentifier, gallery)));
    EXPECT_FALSE(fs::exists(gallery / "math" / "triangle.svg"));
    EXPECT_EQ(PartialFiles(), std::vector<fs::path>{});
    // What the gallery manifest lists is there: packages before the held one, as far as they
    // went in. Downloads run ahead of the installation, so the cancel may come before any
    // package went in; then there is no manifest at all.
    if (fs::exists(gallery / "imsmanifest.xml")) {
        ManifestDocument document;
        ASSERT_EQ(OpenManifest(gallery / "imsmanifest.xml", document, nullptr), S_OK);
        ForEachResource(document, [&](const ManifestResource& resource) {
            EXPECT_NE(resource.href, "math/triangle.svg");
            EXPECT_TRUE(fs::exists(gallery / resource.href)) << resource.href;
        });
    }
}

}  // namespace
}  // namespace curatrix
