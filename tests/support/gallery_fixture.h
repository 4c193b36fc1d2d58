#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/installed_manifest.h"
#include "engine/installed_package.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "platform/file_util.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix::test {

// A gallery folder with an empty manifest, opened as the engine opens it, and packages
// written beside it and installed through the records code.
class GalleryFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        location_ = dir_ / "gallery";
        ASSERT_TRUE(CreateFolderWithParents(location_));
        ASSERT_EQ(SaveManifest(ManifestDocument{}, location_), S_OK);
        ASSERT_EQ(OpenManifest(location_, gallery_), S_OK);
    }

    HResult Add(const PackageSpec& spec) {
        const fs::path folder = WritePackage(dir_ / ("package-" + std::to_string(++count_)), spec);
        ManifestDocument package;
        const HResult read = OpenManifest(folder, package);
        return Failed(read) ? read : AddInstalledPackage(gallery_, package);
    }

    // With use counts, as a run that removes many packages does.
    HResult Remove(const std::string& identifier, GalleryHrefUses* uses = nullptr) {
        ManifestDocument package;
        const HResult read = OpenManifest(RecordPath(identifier, location_), package);
        return Failed(read) ? read : RemoveInstalledPackage(gallery_, package, uses);
    }

    TempDir dir_;
    fs::path location_;
    ManifestDocument gallery_;
    int count_ = 0;
};

}  // namespace curatrix::test
