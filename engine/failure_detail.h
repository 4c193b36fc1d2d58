#pragma once

#include <string>
#include <utility>
#include <vector>

namespace curatrix {

// The step of a run at which something failed.
enum class FailureStep {
    None,
    ReadGallery,
    ReadCatalogue,
    Fetch,
    OpenArchive,
    ReadPackageManifest,
    CheckNames,
    Copy,
    WriteRecord,
    Remove,
    ApplyStringPack,
    SaveGalleryManifest,
};

// The step in English words, the key under which front ends look up its translation
// ("copying files"); empty for FailureStep::None.
const char* FailureStepText(FailureStep step);

// Why a package or a step failed, for the person who reads it: the step, an English sentence
// with "%s" placeholders (the key under which front ends look up its translation) and the
// texts that fill them, in order. It travels beside the result code, which stays what
// callers test; empty when nothing more is known than the code.
struct FailureDetail {
    FailureStep step = FailureStep::None;
    std::string text;
    std::vector<std::string> args;

    [[nodiscard]] bool empty() const { return text.empty(); }
    void Set(FailureStep at, std::string sentence, std::vector<std::string> values = {}) {
        step = at;
        text = std::move(sentence);
        args = std::move(values);
    }
};

// Fills a detail when the caller asked for one.
inline void Explain(FailureDetail* detail, FailureStep step, std::string sentence,
                    std::vector<std::string> values = {}) {
    if (detail != nullptr) {
        detail->Set(step, std::move(sentence), std::move(values));
    }
}

}  // namespace curatrix
