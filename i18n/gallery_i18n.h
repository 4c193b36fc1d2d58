#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats/manifest_document.h"
#include "platform/result.h"

namespace curatrix {

// A content string pack: the titles and keywords of the items of content packages in one
// language, read from "i18n.xml" (on its own or inside a zip archive), merged into the
// manifests of installed packages.
class CGalleryI18N {
  public:
    struct ItemEntry {
        std::string identifier;
        std::string title;
        std::vector<std::string> keywords;
    };
    struct ManifestEntry {
        std::string identifier;
        std::string stringVersion;
        std::vector<ItemEntry> items;
    };

    // ".xml" reads the file; ".zip" reads its entry "i18n.xml". A file that cannot be opened
    // gives the system's error; E_FAIL for any other extension, a file that is no zip
    // archive or a missing entry; the reader's status when the XML is broken. `why` (when
    // given) receives the cause in English words.
    [[nodiscard]] HResult Load(const std::filesystem::path& path, std::string* why = nullptr);

    // Sets the document's string version for the pack's language and the titles and
    // keywords of the items the pack names. S_FALSE when the pack holds nothing for the
    // document's package.
    [[nodiscard]] HResult Merge(ManifestDocument& document) const;

    const std::string& language() const { return language_; }
    const std::vector<ManifestEntry>& manifests() const { return manifests_; }

  private:
    std::string language_;
    std::vector<ManifestEntry> manifests_;
};

}  // namespace curatrix
