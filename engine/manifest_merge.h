#pragma once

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
// E_OUTOFMEMORY when memory runs out (the target then holds part of the source).
[[nodiscard]] HResult MergeManifestNodes(ManifestDocument& target, ManifestDocument& source);

}  // namespace curatrix
