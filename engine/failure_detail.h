#pragma once

#include <string>
#include <utility>
#include <vector>

namespace curatrix {

// Why a package or a step failed, for the person who reads it: an English sentence with
// "%s" placeholders (the key under which front ends look up its translation) and the texts
// that fill them, in order. It travels beside the result code, which stays what callers
// test; empty when nothing more is known than the code.
struct FailureDetail {
    std::string text;
    std::vector<std::string> args;

    bool empty() const { return text.empty(); }
    void Set(std::string sentence, std::vector<std::string> values = {}) {
        text = std::move(sentence);
        args = std::move(values);
    }
    void Clear() {
        text.clear();
        args.clear();
    }
};

// Fills a detail when the caller asked for one.
inline void Explain(FailureDetail* detail, std::string sentence,
                    std::vector<std::string> values = {}) {
    if (detail != nullptr) {
        detail->Set(std::move(sentence), std::move(values));
    }
}

}  // namespace curatrix
