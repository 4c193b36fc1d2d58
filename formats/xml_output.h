#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace curatrix {

// Where XmlOutput hands its bytes, a piece at a time, in order.
class XmlOutputSink {
  public:
    virtual ~XmlOutputSink() = default;
    // Takes the bytes (all of them, or fails); a failure stops the output for good.
    [[nodiscard]] virtual HResult Take(std::string_view bytes) = 0;
};

namespace xml_output_detail {
constexpr std::array<bool, 256> MakeNeedsEscape() {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'&', '<', '>', '"', '\''}) {
        table[c] = true;
    }
    return table;
}
inline constexpr std::array<bool, 256> kNeedsEscape = MakeNeedsEscape();
}  // namespace xml_output_detail

// The byte-level XML writing of IORVANXMLWriter without a virtual call per element: the
// same bytes (one line, "<a/>" for an element without content, texts and attribute values
// escaped as EscapeText does), appended to a buffer that goes to the sink whenever it holds
// a piece's worth. Without a sink the whole output stays in the buffer.
class XmlOutput {
  public:
    static constexpr std::size_t kPieceSize = std::size_t{256} << 10;

    explicit XmlOutput(XmlOutputSink* sink = nullptr) : sink_(sink) {
        if (sink_ != nullptr) {
            buffer_.reserve(kPieceSize + kPieceSize / 4);
        }
    }

    void Declaration() {
        buffer_.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
    }

    void Start(std::string_view name) {
        CloseStartTag();
        buffer_.push_back('<');
        buffer_.append(name);
        start_tag_open_ = true;
    }

    void End(std::string_view name) {
        if (start_tag_open_) {
            buffer_.append("/>", 2);
            start_tag_open_ = false;
        } else {
            buffer_.append("</", 2);
            buffer_.append(name);
            buffer_.push_back('>');
        }
        if (buffer_.size() >= kPieceSize && sink_ != nullptr) {
            Hand();
        }
    }

    void Attribute(std::string_view name, std::string_view value) {
        buffer_.push_back(' ');
        buffer_.append(name);
        buffer_.append("=\"", 2);
        AppendEscaped(buffer_, value);
        buffer_.push_back('"');
    }

    void Text(std::string_view text) {
        CloseStartTag();
        AppendEscaped(buffer_, text);
    }

    // Markup as it is, after closing an open start tag.
    void Markup(std::string_view bytes) {
        CloseStartTag();
        buffer_.append(bytes);
        if (buffer_.size() >= kPieceSize && sink_ != nullptr) {
            Hand();
        }
    }

    void TextElement(std::string_view name, std::string_view text) {
        Start(name);
        Text(text);
        End(name);
    }

    // Hands what is buffered to the sink; the first failure so far.
    [[nodiscard]] HResult Finish() {
        if (sink_ != nullptr && !buffer_.empty()) {
            Hand();
        }
        return status_;
    }

    [[nodiscard]] HResult status() const { return status_; }
    // Everything written so far, when there is no sink.
    const std::string& text() const { return buffer_; }

    // Appends the escaped form of text: & < > " ' become entities, every other byte is kept.
    static void AppendEscaped(std::string& out, std::string_view text) {
        const char* run = text.data();
        const char* const end = run + text.size();
        const char* p = run;
        for (;;) {
            while (p != end && !xml_output_detail::kNeedsEscape[static_cast<unsigned char>(*p)]) {
                ++p;
            }
            out.append(run, static_cast<std::size_t>(p - run));
            if (p == end) {
                return;
            }
            out.append(EscapeOf(*p));
            run = ++p;
        }
    }

  private:
    static std::string_view EscapeOf(char c) {
        switch (c) {
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            case '"':
                return "&quot;";
            default:
                return "&apos;";
        }
    }

    void CloseStartTag() {
        if (start_tag_open_) {
            buffer_.push_back('>');
            start_tag_open_ = false;
        }
    }

    void Hand() {
        if (status_ >= 0) {
            const HResult hr = sink_->Take(buffer_);
            if (hr < 0) {
                status_ = hr;
            }
        }
        buffer_.clear();
    }

    XmlOutputSink* sink_;
    std::string buffer_;
    HResult status_ = S_OK;
    bool start_tag_open_ = false;
};

}  // namespace curatrix
