/*
 * Tests whether a version lies in an inclusive band, and holds the supported authoring band, built
 * once on first call.
 */
#include "app/version_range.h"

namespace curatrix {

bool CVersionRange::Contains(const CProductVersion& version) const {
    return (version.IsGreater(low_) || version.IsEqual(low_)) &&
           (version.IsLess(high_) || version.IsEqual(high_));
}

const CVersionRange& SupportedAuthoringVersions() {
    static const CVersionRange band(CProductVersion("9.2.16.0"), CProductVersion("9.5.99.999"));
    return band;
}

}  // namespace curatrix
