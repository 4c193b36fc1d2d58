/*
 * Carries out the steps that every mode shares: making progress views, handing settings to the
 * setup controller, hiding the status window, checking a source and refusing --dry-run.
 * NewProgressView falls back to a view that shows nothing when no factory was given.
 * CanReachSource downloads the catalogue into a temporary file and deletes it again. It keeps only
 * whether the download worked and, when asked, a reason. RefuseDryRun returns -1 so the caller
 * goes on, or 2 for the caller to return as its exit code.
 */
#include "app/mode_context.h"

#include <cstdio>

#include "engine/http_download.h"
#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/result.h"
#include "ui/failure_text.h"

namespace curatrix {

namespace {

// Ignores every call, so unattended modes can drive a progress view without checking whether one
// exists.
class HiddenProgress : public IProgressView {
  public:
    void Show() override {}
    void Hide() override {}
    void Progress(std::int32_t, const CGalleryCollection*, const std::string&, std::int32_t,
                  std::int32_t) override {}
};

}  // namespace

std::unique_ptr<IProgressView> CModeContext::NewProgressView() const {
    return progressViews_ ? progressViews_() : std::make_unique<HiddenProgress>();
}

void CModeContext::CopySettings(const CCmdLineContext& context,
                                const CConfiguration& configuration) {
    setup_.workflow().SetGalleryGuid(configuration.galleryGuid());
    setup_.SetDefaultSource(configuration.defaultSource());
    setup_.engineSettings().options.connections = context.connections;
    setup_.engineSettings().options.trustedKeys = configuration.trustedKeys();
}

void CModeContext::HideStatusWindow() {
    if (windows_ != nullptr) {
        windows_->statusWindow().Hide();
    }
}

// The temporary file exists only to receive the download; failing to create it ends the check
// before any address is built.
bool CModeContext::CanReachSource(const std::string& default_source, std::string* why) {
    const fs::path temporary = CreateTemporaryFile(kDefaultTempPrefix, ".xml");
    if (temporary.empty()) {
        if (why != nullptr) {
            *why = FormatText(GetString("a temporary file cannot be created: %s"),
                              {DescribeFailure(HResultFromLastError())});
        }
        return false;
    }
    std::string address = default_source;
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    address += "/";
    address += kCatalogueName;
    std::string failure;
    DownloadOptions options;
    options.failure = &failure;
    // A source that is not a web address is never downloaded: it fails with E_FAIL and gets the
    // "no catalogue" reason instead of a download error.
    const bool web = IsWebAddress(address);
    const HResult hr = web ? DownloadUrlToFile(address, temporary, nullptr, options) : E_FAIL;
    if (hr == E_ABORT) {
        HideStatusWindow();  // the user canceled the credential prompt
    }
    // A copy that stays behind in the temporary folder changes nothing that the look reports.
    IgnoreResult(DeleteFileForce(temporary));
    // The downloader's own failure text is preferred; the generic description of the result code
    // is used only when that text stays empty.
    if (hr != S_OK && why != nullptr) {
        *why = !web ? GetString("No catalogue was found at the source:") + " " + default_source
                    : FormatText(GetString("%s cannot be downloaded: %s"),
                                 {address, failure.empty() ? DescribeFailure(hr) : failure});
    }
    return hr == S_OK;
}

// -1 is the "go on" value that callers test for; only a run with dryRun set gets the refusal.
int CModeContext::RefuseDryRun(const CCmdLineContext& context, const char* mode) {
    if (!context.dryRun) {
        return -1;
    }
    std::fprintf(stderr, "GENERIC_ERROR: dry-run %s\n", mode);
    return 2;
}

}  // namespace curatrix
