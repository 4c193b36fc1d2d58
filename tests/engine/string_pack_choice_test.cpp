#include "engine/string_pack_choice.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

using Versions = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

CGalleryCollectionFile Package(Versions available, Versions installed = {}) {
    CGalleryCollectionFile file;
    file.availableStringVersions = std::move(available);
    file.installed = !installed.empty();
    file.installedStringVersions = std::move(installed);
    return file;
}

CGalleryCollection WithPacks(const Versions& packs) {
    CGalleryCollection collection;
    for (const auto& [language, name] : packs) {
        collection.SetStringPack(language, name);
    }
    return collection;
}

TEST(StringPackChoiceTest, EveryPackLanguageWithoutOnlyUpdates) {
    const CGalleryCollection collection = WithPacks(
        {{"de", "de.zip"}, {"fr", "fr.zip"}, {"fr_CA", "frca.zip"}, {"pt-BR", "ptbr.zip"}});
    // fr and fr_CA are near-duplicates: the generic one stays.
    EXPECT_EQ(ChooseStringPacks(collection, false), (Names{"de.zip", "fr.zip", "ptbr.zip"}));
    EXPECT_EQ(ChooseStringPacks(collection, false, {"pt"}), Names{"ptbr.zip"});
    EXPECT_EQ(ChooseStringPacks(collection, false, {"fr_BE", "es"}), Names{"fr.zip"});
    EXPECT_TRUE(ChooseStringPacks(WithPacks({}), false).empty());
}

TEST(StringPackChoiceTest, OnlyUpdatesFollowsThePackagesStringVersions) {
    const Versions packs{{"de", "de.zip"}, {"fr", "fr.zip"}, {"fr_CA", "frca.zip"}};
    struct Case {
        const char* name;
        std::vector<CGalleryCollectionFile> files;
        Names expected;
    } cases[] = {
        {"not installed", {Package({{"fr", "1"}, {"de", "1"}})}, {"de.zip", "fr.zip"}},
        // A greater installed version holds a language back; an equal one does not.
        {"installed greater",
         {Package({{"fr", "1"}, {"de", "1"}}, {{"de", "2"}, {"fr", "1"}})},
         {"fr.zip"}},
        // The installed language need only match at level 2.
        {"installed regional", {Package({{"fr", "1"}}, {{"fr_CA", "2"}})}, {}},
        {"installed other region", {Package({{"fr_FR", "1"}}, {{"fr_CA", "2"}})}, {"fr.zip"}},
        // A regional candidate that meets a generic one becomes generic, in its own place.
        {"regional then generic",
         {Package({{"fr_CA", "1"}}), Package({{"de", "1"}}), Package({{"fr", "1"}})},
         {"fr.zip", "de.zip"}},
        // The same language from many packages is fetched once.
        {"repeated",
         {Package({{"de", "1"}}), Package({{"de", "1"}}), Package({{"de", "2"}})},
         {"de.zip"}},
        // Languages without a pack are dropped.
        {"no pack", {Package({{"es", "1"}, {"de", "1"}})}, {"de.zip"}},
        {"no strings", {Package({})}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGalleryCollection collection = WithPacks(packs);
        for (CGalleryCollectionFile& file : c.files) {
            collection.AddFile(std::move(file));
        }
        EXPECT_EQ(ChooseStringPacks(collection, true), c.expected);
    }
}

}  // namespace
}  // namespace curatrix
