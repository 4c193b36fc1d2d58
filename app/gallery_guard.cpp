#include "app/gallery_guard.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/text.h"
#include "ui/failure_text.h"

namespace curatrix {

bool CGalleryGuard::FailIfNotThisUsers(const fs::path& gallery, HResult cause,
                                       bool destination_helps) {
    if (cause != HResultFromErrno(EACCES)) {
        return false;
    }
    // The usual case is a machine-wide gallery and a user who is not its administrator: the
    // line says what to do, not which of the run's first steps met the refusal.
    const std::string text =
        destination_helps ? GetString(
                                "The gallery %s cannot be written by this user: %s; run it as an "
                                "administrator or give /destination")
                          : GetString(
                                "The gallery %s cannot be written by this user: %s; run it as an "
                                "administrator");
    report_.Fail(
        FormatText(text, {EscapeControlCharacters(gallery.string()), DescribeFailure(cause)}));
    return true;
}

bool CGalleryGuard::Lock(const fs::path& gallery, std::string_view folder, bool destination_helps) {
    const HResult hr = lock_.Acquire(gallery, folder, kGalleryLockWait);
    if (hr == GalleryLock::kHeldByAnotherRun) {
        report_.Fail(GetString("The gallery is in use by another run") + ": " +
                     EscapeControlCharacters(gallery.string()));
        return false;
    }
    if (FailIfNotThisUsers(gallery, hr, destination_helps)) {
        return false;
    }
    if (Failed(hr)) {
        report_.Fail(FormatText(GetString("The gallery %s cannot be locked: %s"),
                                {EscapeControlCharacters(gallery.string()), DescribeFailure(hr)}));
        return false;
    }
    return true;
}

void CGalleryGuard::Release() {
    // A lock file left behind is harmless: the next run locks it again.
    IgnoreResult(lock_.ReleaseAndDelete());
}

bool CGalleryGuard::ReleaseAndDeleteLock(const fs::path& records) {
    if (const HResult hr = lock_.ReleaseAndDelete(); Failed(hr)) {
        const fs::path lock = records / std::string(GalleryLock::kFileName);
        report_.Fail(FormatText(GetString("%s cannot be deleted: %s"),
                                {EscapeControlCharacters(lock.string()), DescribeFailure(hr)}));
        return false;
    }
    return true;
}

bool CGalleryGuard::CreateDestination(const fs::path& destination) {
    if (CreateFolderWithParents(destination)) {
        return true;
    }
    const HResult cause = HResultFromLastError();
    if (FailIfNotThisUsers(destination, cause, true)) {
        return false;
    }
    report_.Fail(GetString("Cannot create the folder:") + " " +
                 EscapeControlCharacters(destination.string()) + ": " + DescribeFailure(cause));
    return false;
}

bool CGalleryGuard::RemoveEmptiedFolder(const fs::path& folder) {
    // Not looked at first: one that cannot be listed or looked at is not an empty one; one
    // that still holds something (a lock or journal that could not be deleted) fails here.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        report_.Fail(FormatText(GetString("%s cannot be deleted: %s"),
                                {EscapeControlCharacters(folder.string()), std::strerror(errno)}));
        return false;
    }
    return true;
}

}  // namespace curatrix
