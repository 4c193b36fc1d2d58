#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace curatrix {

// A four-part version number (major.minor.build.revision) as the program's product
// definitions and the authoring application's install information write it: dotted
// ("9.2.16.0") or packed without full stops and cut from the right ("090216000"). A text
// that does not split into four parts is invalid; invalid versions order below valid ones
// and among themselves by their raw text.
class CProductVersion {
  public:
    CProductVersion() = default;
    explicit CProductVersion(std::string_view text) { SetText(text); }
    virtual ~CProductVersion() = default;
    CProductVersion(const CProductVersion&) = default;
    CProductVersion& operator=(const CProductVersion&) = default;

    [[nodiscard]] virtual bool IsLess(const CProductVersion& other) const;
    [[nodiscard]] virtual bool IsEqual(const CProductVersion& other) const;
    [[nodiscard]] virtual bool IsGreater(const CProductVersion& other) const;
    // The parts as "%i.%i.%i.%i" when valid, else the text the version was made from.
    virtual std::string GetText() const;
    // Parses the text. A part that does not read as a number keeps its earlier value.
    virtual void SetText(std::string_view text);

    std::int32_t major() const { return major_; }
    std::int32_t minor() const { return minor_; }
    std::int32_t build() const { return build_; }
    std::int32_t revision() const { return revision_; }
    // The formatted parts; empty when invalid.
    const std::string& text() const { return text_; }
    const std::string& raw() const { return raw_; }
    [[nodiscard]] bool valid() const { return valid_; }

  private:
    std::int32_t major_ = 0;
    std::int32_t minor_ = 0;
    std::int32_t build_ = 0;
    std::int32_t revision_ = 0;
    std::string text_;
    std::string raw_;
    bool valid_ = false;
};

}  // namespace curatrix
