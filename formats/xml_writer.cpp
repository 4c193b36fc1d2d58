/*
 * Implements the streaming XML writer over a byte buffer. Every write goes through Put, which
 * drains the buffer to a destination when the next piece would not fit under the flush threshold.
 * Once the buffer is empty, Put sends a piece at least that large straight through, so byte order
 * is kept. The memory writer's threshold never triggers a drain, so its buffer is the finished
 * text; the file writer drains 64 KiB at a time with write(2). The first failure is kept in
 * status_ and returned by later calls, and after Close writes are dropped.
 */
#include "formats/xml_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/text.h"

namespace curatrix {
namespace {

constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Replacement for each byte that needs escaping, empty for bytes written unchanged.
constexpr std::array<std::string_view, 256> MakeEscapeTable() {
    // Value-initialised views are empty, so every byte not set below means no replacement.
    std::array<std::string_view, 256> table{};
    table['&'] = "&amp;";
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['"'] = "&quot;";
    table['\''] = "&apos;";
    return table;
}
constexpr std::array<std::string_view, 256> kEscapes = MakeEscapeTable();

// Calls put(piece) for the escaped form of text: runs of unchanged bytes in one piece,
// replacements between them.
template <typename Put>
void ForEachEscapedPiece(std::string_view text, Put&& put) {
    const char* run = text.data();
    const char* const end = run + text.size();
    // For "a<b" this puts "a", then "&lt;", then "b"; runs of plain bytes are handed over unsplit.
    for (const char* p = run; p != end; ++p) {
        const std::string_view replacement = kEscapes[static_cast<unsigned char>(*p)];
        if (replacement.empty()) {
            continue;
        }
        // Skips an empty piece when the text starts with an escaped byte or two escaped bytes are
        // adjacent.
        if (p != run) {
            put(std::string_view(run, static_cast<std::size_t>(p - run)));
        }
        put(replacement);
        run = p + 1;
    }
    if (run != end) {
        put(std::string_view(run, static_cast<std::size_t>(end - run)));
    }
}

// The writer logic over a byte buffer. Subclasses decide where full buffers go; a buffer that
// is never drained is the in-memory writer's text.
class CMyWriter : public IORVANXMLWriter {
  public:
    HResult WriteDeclaration() override {
        Put(kDeclaration);
        return Done();
    }

    HResult WriteRaw(std::string_view bytes) override {
        Put(bytes);
        return Done();
    }

    HResult StartElement(std::string_view name) override {
        CloseStartTag();
        Put("<");
        Put(name);
        start_tag_open_ = true;
        return Done();
    }

    HResult EndElement(std::string_view name) override {
        if (start_tag_open_) {
            Put("/>");
        } else {
            Put("</");
            Put(name);
            Put(">");
        }
        start_tag_open_ = false;
        return Done();
    }

    std::string GetText() const override { return {}; }

    HResult WriteAttribute(std::string_view name, std::string_view value) override {
        PutAttributeStart(name);
        PutEscaped(value);
        Put("\"");
        return Done();
    }

    HResult WriteAttribute(std::string_view name, std::string_view part1,
                           std::optional<std::string_view> part2,
                           std::optional<std::string_view> part3) override {
        PutAttributeStart(name);
        PutEscaped(part1);
        if (part2) {
            PutEscaped(*part2);
            if (part3) {
                PutEscaped(*part3);
            }
        }
        Put("\"");
        return Done();
    }

    HResult WriteAttribute(std::string_view name, std::u16string_view value) override {
        return WriteAttribute(name, std::string_view(Utf16ToUtf8(value)));
    }

    HResult WriteText(std::string_view text) override {
        CloseStartTag();
        PutEscaped(text);
        return Done();
    }

    HResult WriteRawText(std::string_view text) override {
        CloseStartTag();
        Put(text);
        return Done();
    }

    HResult Flush() override {
        // Clearing here would discard the memory writer's only copy of its text.
        if (flush_threshold_ == kNeverDrain) {
            return status_;  // the buffer is the in-memory writer's text
        }
        // After a failure the buffered bytes are thrown away undrained, since the output is
        // already incomplete.
        if (status_ >= 0 && !buffer_.empty()) {
            Fail(Drain(buffer_));
        }
        buffer_.clear();
        return status_;
    }

    HResult Close() override {
        // A second Close neither flushes nor closes the descriptor again; a positive success code
        // is reported as S_OK.
        if (closed_) {
            return status_ >= 0 ? S_OK : status_;
        }
        Flush();
        // Fail keeps an earlier failure, so a close error only shows when nothing failed before.
        Fail(CloseSink());
        closed_ = true;
        return status_;
    }

  protected:
    explicit CMyWriter(std::size_t flush_threshold) : flush_threshold_(flush_threshold) {
        if (flush_threshold_ != kNeverDrain) {
            buffer_.reserve(flush_threshold_);
        }
    }

    // With this threshold the room check in Put compares against nearly the whole size_t range, so
    // the buffer is never drained.
    static constexpr std::size_t kNeverDrain = std::numeric_limits<std::size_t>::max();

    // Writes all the bytes to the destination; a failure result otherwise.
    virtual HResult Drain(std::string_view bytes) = 0;
    // Releases the destination; a failure result when bytes may have been lost.
    virtual HResult CloseSink() = 0;

    const std::string& buffer() const { return buffer_; }

  private:
    void Put(std::string_view bytes) {
        if (closed_) {
            return;
        }
        // The buffer never exceeds the threshold, so the subtraction cannot wrap. With a 65536
        // threshold and 65530 buffered, a 10-byte piece flushes the buffer first and is then
        // appended; a 70000-byte piece flushes and then drains directly.
        if (bytes.size() > flush_threshold_ - buffer_.size()) {
            Flush();
            if (bytes.size() >= flush_threshold_) {
                // Larger than the buffer: straight to the destination.
                if (status_ >= 0) {
                    Fail(Drain(bytes));
                }
                return;
            }
        }
        buffer_.append(bytes);
    }

    void PutEscaped(std::string_view text) {
        // Each piece goes through Put separately, so one escaped text may be split across drains.
        ForEachEscapedPiece(text, [this](std::string_view piece) { Put(piece); });
    }

    void PutAttributeStart(std::string_view name) {
        Put(" ");
        Put(name);
        Put("=\"");
    }

    void CloseStartTag() {
        if (start_tag_open_) {
            Put(">");
            start_tag_open_ = false;
        }
    }

    void Fail(HResult hr) {
        if (hr < 0 && status_ >= 0) {
            status_ = hr;
        }
    }

    HResult Done() {
        if (closed_) {
            return E_FAIL;
        }
        return status_;
    }

    const std::size_t flush_threshold_;
    std::string buffer_;
    HResult status_ = S_OK;
    bool start_tag_open_ = false;
    bool closed_ = false;
};

class CMyMemoryWriter final : public CMyWriter {
  public:
    CMyMemoryWriter() : CMyWriter(kNeverDrain) {}
    std::string GetText() const override { return buffer(); }

  protected:
    // Put never finds the buffer full at kNeverDrain and Flush returns before draining, so these
    // only complete the interface.
    HResult Drain(std::string_view) override { return S_OK; }
    HResult CloseSink() override { return S_OK; }
};

// Output goes to the file through a buffer of this size; a manifest can be hundreds of
// megabytes made of pieces of a few bytes each.
constexpr std::size_t kFileBufferSize = 64 * 1024;

class CMyFileWriter final : public CMyWriter {
  public:
    // The writer takes over the descriptor and closes it in CloseSink.
    explicit CMyFileWriter(int fd) : CMyWriter(kFileBufferSize), fd_(fd) {}
    // The result is dropped here; callers that need to know about lost bytes call Close
    // themselves.
    ~CMyFileWriter() override { Close(); }

  protected:
    HResult Drain(std::string_view bytes) override {
        if (fd_ < 0) {
            return E_FAIL;
        }
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, p, left);
            // A write interrupted before writing anything is retried; a partial write advances and
            // loops for the rest.
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                // A short write (disk full, quota) leaves the file incomplete.
                return E_FAIL;
            }
            p += written;
            left -= static_cast<std::size_t>(written);
        }
        return S_OK;
    }

    HResult CloseSink() override {
        if (fd_ < 0) {
            return S_OK;
        }
        const int result = ::close(fd_);
        // Cleared before reporting, so a second call returns S_OK without closing again; an
        // interrupted close counts as success.
        fd_ = -1;
        // Some file systems report lost bytes only when the file is closed.
        return result == 0 || errno == EINTR ? S_OK : E_FAIL;
    }

  private:
    int fd_;
};

}  // namespace

HResult CreateXmlFileWriter(const std::filesystem::path& path,
                            std::unique_ptr<IORVANXMLWriter>& writer) {
    writer.reset();
    // O_TRUNC empties an existing file, O_CLOEXEC keeps the descriptor out of programs this
    // process executes, and 0666 is reduced by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return E_FAIL;
    }
    writer = std::make_unique<CMyFileWriter>(fd);
    return S_OK;
}

std::unique_ptr<IORVANXMLWriter> CreateXmlMemoryWriter() {
    return std::make_unique<CMyMemoryWriter>();
}

void AppendEscapedText(std::string& out, std::string_view text) {
    ForEachEscapedPiece(text, [&out](std::string_view piece) { out.append(piece); });
}

std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedText(out, text);
    return out;
}

// An empty text still calls WriteText, which closes the start tag, so name "a" with "" gives
// "<a></a>", not "<a/>".
HResult WriteTextElement(IORVANXMLWriter& writer, std::string_view name, std::string_view text) {
    HResult hr = writer.StartElement(name);
    if (Failed(hr)) {
        return hr;
    }
    hr = writer.WriteText(text);
    if (Failed(hr)) {
        return hr;
    }
    return writer.EndElement(name);
}

}  // namespace curatrix
