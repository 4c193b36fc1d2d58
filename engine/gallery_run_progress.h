#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/gallery_collection.h"

namespace curatrix {

// Units of the overall percentage: a removed package counts once; a package that is
// installed counts once from a folder and twice from a web server (download, install).
class RunProgress {
  public:
    RunProgress(const CollectionList& collections, bool remote) {
        for (const auto& collection : collections) {
            const std::size_t packages = collection->fileCount();
            if (collection->action() == CollectionAction::Remove) {
                total_ += packages;
            } else if (collection->action() != CollectionAction::None) {
                total_ += remote ? 2 * packages : packages;
            }
        }
    }
    // Counts one unit and returns the new overall percentage.
    std::int32_t Count() {
        ++done_;
        return Overall();
    }
    std::int32_t Overall() const { return OverallWith(0); }
    // With parts of units done besides the counted ones: the bytes of downloads that run
    // ahead of the installation.
    std::int32_t OverallWith(double partial_units) const {
        if (total_ == 0) {
            return 0;
        }
        const double done = std::min<double>(static_cast<double>(total_), done_ + partial_units);
        return static_cast<std::int32_t>(done * 100 / static_cast<double>(total_));
    }

  private:
    std::size_t total_ = 0;
    std::size_t done_ = 0;
};

}  // namespace curatrix
