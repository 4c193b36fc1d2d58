#include "engine/string_pack_choice.h"

#include <algorithm>

#include "engine/version_text.h"

namespace curatrix {

namespace {

bool HasRegion(const std::string& language) {
    return language.find_first_of("-_") != std::string::npos;
}

std::vector<std::string> CandidateLanguages(const CGalleryCollection& collection,
                                            bool only_updates) {
    std::vector<std::string> candidates;
    if (!only_updates) {
        for (const auto& [language, file_name] : collection.stringPacks()) {
            candidates.push_back(language);
        }
        return candidates;
    }
    for (const CGalleryCollectionFile& file : collection.files()) {
        for (const auto& available : file.availableStringVersions) {
            // Named, not bound: clang 14 cannot capture structured bindings in a lambda.
            const std::string& language = available.first;
            const std::string& version = available.second;
            const bool newer_installed =
                std::any_of(file.installedStringVersions.begin(),
                            file.installedStringVersions.end(), [&](const auto& installed) {
                                return MatchLanguage(installed.first, language) >= 2 &&
                                       CompareVersionText(installed.second, version) > 0;
                            });
            if (!newer_installed) {
                candidates.push_back(language);
            }
        }
    }
    return candidates;
}

// Each surviving candidate absorbs every later one of the same language. Later candidates
// are visited from the end, and a regional candidate turns generic when it absorbs a generic
// one. Dropped entries are compacted away after each round, so a round only visits what
// earlier rounds left: the work grows with candidates times distinct languages, not with
// the square of the candidates (a collection of many packages repeats the same few).
void CollapseNearDuplicates(std::vector<std::string>& candidates) {
    std::vector<char> dropped;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        dropped.assign(candidates.size(), 0);
        bool any_dropped = false;
        for (std::size_t j = candidates.size(); j-- > i + 1;) {
            const int level = MatchLanguage(candidates[i], candidates[j]);
            if (level == 2 && HasRegion(candidates[i])) {
                candidates[i] = candidates[j];
            }
            if (level >= 2) {
                dropped[j] = 1;
                any_dropped = true;
            }
        }
        if (any_dropped) {
            std::size_t out = i + 1;
            for (std::size_t j = i + 1; j < candidates.size(); ++j) {
                if (!dropped[j]) {
                    if (out != j) {
                        candidates[out] = std::move(candidates[j]);
                    }
                    ++out;
                }
            }
            candidates.resize(out);
        }
    }
}

bool MatchesAny(const std::string& language, const std::vector<std::string>& languages) {
    return std::any_of(languages.begin(), languages.end(), [&](const std::string& other) {
        return MatchLanguage(language, other) >= 2;
    });
}

}  // namespace

std::vector<std::string> ChooseStringPacks(const CGalleryCollection& collection, bool only_updates,
                                           const std::vector<std::string>& wanted_languages) {
    std::vector<std::string> candidates = CandidateLanguages(collection, only_updates);
    CollapseNearDuplicates(candidates);

    const auto& packs = collection.stringPacks();
    std::vector<std::string> file_names;
    for (const std::string& candidate : candidates) {
        const auto spelling = std::find_if(packs.begin(), packs.end(), [&](const auto& pack) {
            return MatchLanguage(pack.first, candidate) >= 2;
        });
        if (spelling == packs.end()) {
            continue;
        }
        if (!wanted_languages.empty() && !MatchesAny(spelling->first, wanted_languages)) {
            continue;
        }
        file_names.push_back(spelling->second);
    }
    return file_names;
}

}  // namespace curatrix
