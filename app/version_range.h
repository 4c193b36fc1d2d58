#pragma once

#include <utility>

#include "app/product_version.h"

namespace curatrix {

// A band of versions, both ends included.
class CVersionRange {
  public:
    CVersionRange(CProductVersion low, CProductVersion high)
        : low_(std::move(low)), high_(std::move(high)) {}

    [[nodiscard]] bool Contains(const CProductVersion& version) const;
    const CProductVersion& low() const { return low_; }
    const CProductVersion& high() const { return high_; }

  private:
    CProductVersion low_;
    CProductVersion high_;
};

// The versions of the authoring application that the gallery content is made for.
const CVersionRange& SupportedAuthoringVersions();

}  // namespace curatrix
