/*
 * Works out where galleries, caches, temporary files and the converter live, and mints
 * identifiers. Paths start from the platform's known folders, and MakeLongPath normalises those
 * that are compared or hashed; ManifestCacheFile chains it with GalleryNameHash and
 * LocalGalleryDataFolder to name a cache. Temporary files and folders share one numbered-name
 * search in the temporary folder, each name claimed by an exclusive create, so two processes
 * cannot end up with the same one.
 */
#include "formats/gallery_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace curatrix {

fs::path ExecutableFolder() {
    return GetKnownFolder(KnownFolder::Program);
}

fs::path DefaultApplicationFolder() {
    return GetKnownFolder(KnownFolder::CommonFiles) / "Orvan Reded Software";
}

fs::path DefaultGalleryLocation() {
    return GetKnownFolder(KnownFolder::CommonAppData) / "Orvan Technologies Inc" / "Lesson Trove";
}

fs::path DefaultGalleryManifest() {
    fs::path manifest = ExecutableFolder() / "Gallery" / kGalleryManifestName;
    const fs::path fallback = DefaultApplicationFolder() / "Gallery" / kGalleryManifestName;
    // The program's own folder wins; the fallback is taken only when the first is missing and the
    // fallback exists, so with neither the first path is returned.
    if (!PathExists(manifest) && PathExists(fallback)) {
        manifest = fallback;
    }
    return MakeLongPath(manifest);
}

fs::path PerUserContentManifest() {
    return MakeLongPath(
        JoinPath(GetKnownFolder(KnownFolder::RoamingAppData), kCompanyGalleryFolder) /
        kMyContentFolderName / kGalleryManifestName);
}

fs::path LocalGalleryDataFolder() {
    const fs::path folder =
        JoinPath(GetKnownFolder(KnownFolder::LocalAppData), kCompanyGalleryFolder);
    // When the folder cannot be created, callers get the temporary folder rather than a path that
    // does not exist.
    return CreateFolderWithParents(folder) ? folder : GetKnownFolder(KnownFolder::Temp);
}

fs::path UserContentFolder(bool cache) {
    return JoinPath(GetKnownFolder(KnownFolder::Documents),
                    cache ? kUserCacheFolder : kUserFoldersFolder);
}

fs::path MakeLongPath(const fs::path& path) {
    std::error_code ec;
    // weakly_canonical resolves the part that exists and appends the rest normalised; on error the
    // path is only lexically normalised and may stay relative.
    fs::path absolute = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : absolute;
}

bool IsWorkingFileName(std::string_view relative) {
    // Every href of a gallery passes here: no allocation, one look at each ".".
    for (std::size_t at = relative.find('.'); at != std::string_view::npos;
         at = relative.find('.', at + 1)) {
        // Every "." is tried, so the mark counts in any part of the name: "a/b.Curatrix-x"
        // matches.
        if (EqualsIgnoreCaseAscii(relative.substr(at, kWorkingNameMark.size()), kWorkingNameMark)) {
            return true;
        }
    }
    return relative.find('/') == std::string_view::npos &&
           MatchesPattern(relative, "imsmanifest_temp*.xml");
}

std::uint32_t GalleryNameHash(std::u16string_view units) {
    std::uint32_t hash = 5381;
    for (const char16_t unit : units) {
        // Unsigned arithmetic wraps modulo 2^32; for "A" (unit 65) the hash is 5381 * 33 + 65 =
        // 177638.
        hash = hash * 33u + unit;
    }
    return hash;
}

std::uint32_t GalleryNameHash(std::string_view utf8) {
    return GalleryNameHash(Utf8ToUtf16(utf8));
}

fs::path ManifestCacheFile(const fs::path& manifest_path) {
    const fs::path long_path = MakeLongPath(manifest_path);
    char suffix[32];
    // "%08x" gives eight lower-case hex digits, so a hash of 177638 yields "_0002b5e6.cache".
    std::snprintf(suffix, sizeof suffix, "_%08x.cache", GalleryNameHash(long_path.string()));
    // The manifest's folder name plus the suffix, lower-cased, so manifests in folders of the same
    // name differ only by the hash.
    const std::string name = long_path.parent_path().filename().string() + suffix;
    return LocalGalleryDataFolder() / ToLowerAscii(name);
}

namespace {

// Tries prefix+extension, then prefix(1)+extension, ... and lets make() claim the name
// atomically; stops at the first name that make() claims or at an error other than "taken".
template <typename Make>
fs::path ClaimNumberedName(std::string_view prefix, std::string_view extension, Make make) {
    const fs::path folder = GetKnownFolder(KnownFolder::Temp);
    const std::string base(prefix.empty() ? kDefaultTempPrefix : prefix);
    // At most 100000 names are tried; the errno checked below is the one left by make(), so make
    // must fail through a call that sets it.
    for (unsigned n = 0; n < 100000; ++n) {
        std::string name = base;
        if (n != 0) {
            name.append("(").append(std::to_string(n)).append(")");
        }
        name += extension;
        const fs::path candidate = folder / name;
        if (make(candidate)) {
            return candidate;
        }
        // Only a taken name is worth another number; any other error ends the search with an empty
        // path.
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

}  // namespace

fs::path CreateTemporaryFile(std::string_view prefix, std::string_view extension) {
    return ClaimNumberedName(prefix, extension, [](const fs::path& candidate) {
        // O_EXCL joins the existence check and the creation into one step, so only this call
        // claims the name; the descriptor is closed and only the path is returned.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    });
}

fs::path CreateTemporaryFolder(std::string_view prefix) {
    return ClaimNumberedName(prefix, "", [](const fs::path& candidate) {
        return ::mkdir(candidate.c_str(), 0700) == 0;
    });
}

std::string NewIdentifier() {
    std::random_device random;
    unsigned char bytes[16];
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random() & 0xFF);
    }
    // These two bytes carry the version and variant bits, so six of the 128 random bits are fixed.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    // Thirty-two hex digits and four hyphens fill 36 characters; the buffer has one more for the
    // terminator.
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string NewUniqueIdentifierUri(std::string_view type) {
    return std::string(kUniqueIdHost) +
           "uniqueid?type=" + std::string(type.empty() ? std::string_view("unknown") : type) +
           "&id=" + NewIdentifier();
}

std::string NewItemIdentifier(std::string_view type_uri, std::string_view identifier) {
    const std::string uri =
        type_uri.empty() ? NewUniqueIdentifierUri("activity") : std::string(type_uri);
    const std::string id = identifier.empty() ? NewIdentifier() : std::string(identifier);
    return uri + "/" + id;
}

HResult ConvertWithConverter(const fs::path& source, const fs::path& target, const WaitHook& hook) {
    fs::path converter = ExecutableFolder() / kConverterName;
    if (!PathExists(converter)) {
        converter = DefaultApplicationFolder() / kConverterName;
        if (!PathExists(converter)) {
            return E_FAIL;
        }
    }
    // Arguments go to the program as they are: no shell ever sees the file names.
    const auto pid = StartProcess({converter.string(), source.string(), target.string()});
    if (!pid) {
        return E_FAIL;
    }
    // Its exit status means nothing fixed: the target it leaves is the answer. A converter
    // that was killed, or whose end could not be waited for, may have left half a target.
    if (WaitProcess(*pid, hook) < 0) {
        return E_FAIL;
    }
    return PathExists(target) ? S_OK : E_FAIL;
}

}  // namespace curatrix
