#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace curatrix {

// What a run does, one line per action (fetched, extracted, recorded, removed), for a person
// who asked to see it. Called on the run's thread.
class IRunLog {
  public:
    virtual ~IRunLog() = default;
    // An English sentence with "%s" placeholders (the key of its translation) and the texts
    // that fill them, in order.
    virtual void Note(std::string_view sentence, const std::vector<std::string>& values) = 0;
};

}  // namespace curatrix
