#pragma once

#include <string>
#include <vector>

#include "engine/gallery_collection.h"

namespace curatrix {

// The string packs to fetch for a collection, as file names relative to the source root
// (unchecked: the caller validates them before joining).
// - Without only_updates every language of the collection's pack list is wanted; with it,
//   a language named in a package's available string versions is wanted unless that
//   package already holds a greater version for a matching language (level 2 or more).
// - Near-duplicates collapse: same language and region keep the first; a regional and a
//   generic form keep the generic one, in the first one's place.
// - Each language takes the spelling of the first pack language matching it at level 2 or
//   more; languages no pack matches are dropped.
// - A non-empty wanted_languages list keeps only the languages matching one of its
//   entries at level 2 or more.
std::vector<std::string> ChooseStringPacks(const CGalleryCollection& collection, bool only_updates,
                                           const std::vector<std::string>& wanted_languages = {});

}  // namespace curatrix
