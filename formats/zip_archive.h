#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace curatrix {

namespace fs = std::filesystem;

// Zip archives: content packages (".zip", ".gallery"), string packs and item metadata.
// Every operation opens the archive, does its work, closes it and returns false on any
// failure; library errors never cross this boundary.

// Guards against decompression bombs. Extraction stops, with failure, when the bytes it
// would produce pass max_total_bytes, or when an entry (or the archive as a whole) inflates
// to more than max_ratio times its compressed size once it is above ratio_floor_bytes.
// Both the sizes an archive declares and the bytes actually inflated are checked.
// The ratio is judged only on large expansions: deflate packs a run of one byte about
// 1030:1, so a blank picture or a stretch of silence of a few MiB is beyond any ratio limit
// that still catches bombs, while the most an archive of any ratio can make below the floor
// is harmless. The installer and the publisher share these limits.
inline constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{4} << 30;  // 4 GiB
inline constexpr std::uint64_t kMaxCompressionRatio = 1000;
inline constexpr std::uint64_t kRatioCheckFloorBytes = std::uint64_t{64} << 20;  // 64 MiB

struct ArchiveLimits {
    std::uint64_t max_total_bytes = kMaxExtractedBytes;
    std::uint64_t max_ratio = kMaxCompressionRatio;
    std::uint64_t ratio_floor_bytes = kRatioCheckFloorBytes;
};

// Extracts every entry, in central-directory order, below the destination (created when
// missing) with its stored relative path; existing files are overwritten. Before anything
// is written every entry is checked: a name that is absolute, has a drive letter or a ".."
// component, a symbolic-link entry, or declared sizes beyond the limits fail the whole
// archive. Files extracted before a later error (a damaged entry) stay on disk.
[[nodiscard]] bool ExtractArchive(const fs::path& archive, const fs::path& destination,
                                  const ArchiveLimits& limits = {});

// Writes the data of the first entry whose stored name equals entry_name to the target file
// (its folder part is not used). The target is replaced only when the whole entry is good.
[[nodiscard]] bool ExtractArchiveEntry(const fs::path& archive, std::string_view entry_name,
                                       const fs::path& target, const ArchiveLimits& limits = {});

// Reads the data of the first entry whose stored name equals entry_name into memory.
[[nodiscard]] bool ReadArchiveEntry(const fs::path& archive, std::string_view entry_name,
                                    std::string& bytes, const ArchiveLimits& limits = {});

// The same for an archive already read into memory, so that a failure to read its file is
// told apart from an archive that holds no such entry.
[[nodiscard]] bool ReadArchiveEntryFromBytes(std::string_view archive, std::string_view entry_name,
                                             std::string& bytes, const ArchiveLimits& limits = {});

// Creates a new archive (replacing any file of that name only once it is complete) holding
// every regular file below the folder, names relative to the folder with "/" between parts.
// Symbolic links are not followed.
[[nodiscard]] bool CreateArchiveFromFolder(const fs::path& archive, const fs::path& folder);

// Creates a new archive holding one file, stored under entry_name (default: the file's name).
[[nodiscard]] bool CreateArchiveWithFile(const fs::path& archive, const fs::path& file,
                                         std::string_view entry_name = {});

// Adds a file to an existing archive under entry_name (default: the file's name). An entry of
// the same name is replaced, so readers never see the stale copy first.
[[nodiscard]] bool AddFileToArchive(const fs::path& archive, const fs::path& file,
                                    std::string_view entry_name = {});

}  // namespace curatrix
