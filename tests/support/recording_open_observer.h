#pragma once

#include <vector>

#include "formats/manifest_reader.h"

namespace curatrix::test {

// Records every fraction a manifest read or rebuild reports and answers each with a fixed
// status (a negative one cancels).
class RecordingOpenObserver : public IGalleryManifestOpenObserver {
  public:
    explicit RecordingOpenObserver(HResult answer = S_OK) : answer_(answer) {}
    HResult OnManifestOpenProgress(float fraction) override {
        fractions.push_back(fraction);
        return answer_;
    }
    std::vector<float> fractions;

  private:
    HResult answer_;
};

}  // namespace curatrix::test
