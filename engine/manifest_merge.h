#pragma once

#include <memory>
#include <vector>

#include "formats/manifest_document.h"
#include "platform/result.h"

namespace curatrix {

// Merges the nodes of a source manifest into a target, matching by LOM identifier:
// - an organization the target has gets the source's titles and keywords, and its items
//   are merged; any other organization moves over whole;
// - an item the parent in the target has gets the source's titles and keywords, then its
//   child items and its resources are merged; any other item moves over with its subtree;
// - a resource the target item has takes over href, titles, keywords, format and sort
//   override; any other resource moves over.
// The source is emptied of organizations; discard it afterwards. Lookups go through the
// node lists' identifier index, so merging costs time in proportion to the source.
// The source nodes whose content went to matching target nodes are freed, or, with
// `remains`, appended to it (holding the target's former texts and hrefs): a caller that
// merges on one thread what another thread read frees them there, since a block freed by a
// thread other than the one that allocated it takes the other thread's heap lock.
// E_OUTOFMEMORY when memory runs out (the target then holds part of the source).
[[nodiscard]] HResult MergeManifestNodes(
    ManifestDocument& target, ManifestDocument& source,
    std::vector<std::unique_ptr<ManifestNode>>* remains = nullptr);

}  // namespace curatrix
