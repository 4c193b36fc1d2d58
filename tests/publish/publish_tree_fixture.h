#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/zip_archive.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix::test {

inline constexpr const char* kShapesGuid = "{A1B2C3D4-0101-4000-8000-000000000001}";
inline constexpr const char* kNumbersGuid = "{A1B2C3D4-0102-4000-8000-000000000002}";

// A small publisher input tree in a test folder: collection "shapes" with a package folder
// (two resources) and a German string-pack folder, collection "numbers" with a ready zip
// package, and a source.xml that orders them and names one removal.
class PublishTreeFixture : public ::testing::Test {
  public:
    static fs::path PublishBinary() { return CURATRIX_PUBLISH_BINARY; }

    // The publisher run to its end, in English whatever the machine's locale.
    static ProcessResult Publish(std::vector<std::string> args) {
        args.insert(args.begin(), PublishBinary().string());
        return RunProgram(args, {{"LC_ALL", "C"}, {"LANG", "C"}});
    }

  protected:
    void SetUp() override { BuildTree(); }

    // Makes the tree afresh (and removes an earlier source), for tables of cases.
    void BuildTree() {
        for (const fs::path& path : {tree_, source_, dir_ / "numbers-work"}) {
            fs::remove_all(path);
        }
        WriteFile(
            tree_ / "source.xml",
            "<source>\n  <collection>shapes</collection>\n  <collection>numbers</collection>\n"
            "  <removals><removal id=\"org.example.retired\"/></removals>\n</source>\n");
        WriteShapesDescription("<file>shapes-pkg</file>");
        WritePackage(tree_ / "shapes" / "shapes-pkg", ShapesPackage());
        WriteFile(tree_ / "shapes" / "shapes-de" / "i18n.xml",
                  "<i18n language=\"de\"><manifest id=\"org.example.shapes\" "
                  "languagestringversion=\"1.0\"><item id=\"org.example.shapes.folder\">"
                  "<title>Formen</title></item></manifest></i18n>");
        WriteFile(tree_ / "numbers" / "collection.xml",
                  std::string("<collection id=\"") + kNumbersGuid +
                      "\" version=\"2.0\">\n"
                      "  <title><string language=\"en\">Numbers</string></title>\n"
                      "  <files><file>numbers.zip</file></files>\n</collection>\n");
        const auto numbers = WritePackage(dir_ / "numbers-work", NumbersPackage());
        ASSERT_TRUE(CreateArchiveFromFolder(tree_ / "numbers" / "numbers.zip", numbers));
    }

    static PackageSpec ShapesPackage() {
        return {"org.example.shapes",
                "1.2",
                {{"org.example.gallery",
                  "Gallery",
                  {{"org.example.shapes.folder",
                    "Shapes",
                    {{"org.example.circle", "shapes/circle.svg", "<svg>circle</svg>"},
                     {"org.example.square", "shapes/square.svg", "<svg/>"}},
                    {}}}}}};
    }

    static PackageSpec NumbersPackage() {
        return {"org.example.numbers",
                "2.0",
                {{"org.example.gallery",
                  "Gallery",
                  {{"org.example.numbers.folder",
                    "Numbers",
                    {{"org.example.one", "numbers/one.txt", "one"}},
                    {}}}}}};
    }

    // The shapes description with the given <files> content.
    void WriteShapesDescription(const std::string& files) {
        WriteFile(tree_ / "shapes" / "collection.xml",
                  std::string("<collection id=\"") + kShapesGuid +
                      "\" version=\"1.0\">\n"
                      "  <title>\n    <string language=\"en\">Shapes</string>\n"
                      "    <string language=\"fr\">Formes</string>\n  </title>\n"
                      "  <files>" +
                      files +
                      "</files>\n"
                      "  <strings><pack language=\"de\">shapes-de</pack></strings>\n"
                      "</collection>\n");
    }

    TempDir dir_;
    fs::path tree_ = dir_ / "tree";
    fs::path source_ = dir_ / "source";
};

}  // namespace curatrix::test
