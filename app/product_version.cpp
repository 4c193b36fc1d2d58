#include "app/product_version.h"

#include <array>
#include <cstdlib>
#include <tuple>

#include "engine/version_text.h"

namespace curatrix {

namespace {

// The four part texts in the order major, minor, build, revision, and whether the form
// itself allowed the text (a packed text whose leftmost part is too long does not).
struct SplitText {
    std::array<std::string_view, 4> parts;
    bool fits = true;
};

SplitText SplitDotted(std::string_view text) {
    SplitText split;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos) {
            split.parts[i] = text;
            return split;  // the parts after it stay empty
        }
        split.parts[i] = text.substr(0, dot);
        text.remove_prefix(dot + 1);
    }
    split.parts[3] = text;
    return split;
}

// Cuts a packed text from its right-hand end. The widths are those of the authoring
// application's packed build numbers; the seven-character form carries the revision
// before the build.
SplitText SplitPacked(std::string_view text) {
    SplitText split;
    const std::size_t length = text.size();
    auto cut = [&text](std::size_t width) {
        const std::string_view part = text.substr(text.size() - width);
        text.remove_suffix(width);
        return part;
    };
    if (length >= 12) {
        split.parts[3] = cut(4);
        split.parts[2] = cut(4);
        split.parts[1] = cut(3);
        split.parts[0] = text;
        split.fits = text.size() <= 3;
    } else if (length >= 8) {
        split.parts[3] = cut(2);
        split.parts[2] = cut(3);
        split.parts[1] = cut(2);
        split.parts[0] = text;
        split.fits = text.size() <= 2;
    } else if (length == 7) {
        split.parts[2] = cut(2);
        split.parts[3] = cut(2);
        split.parts[1] = cut(2);
        split.parts[0] = text;
    }
    // Shorter texts have no form: every part stays empty.
    return split;
}

// Reads one part text as C's "%i" does after the leading zeros are gone: decimal, octal
// after a sign and a "0", hexadecimal after "0x" (reachable only behind white space or a
// sign, since the zeros are stripped first). False when the text is empty; a text that
// does not read as a number leaves the part as it was.
bool ReadPart(std::string_view text, std::int32_t& part) {
    if (text.empty()) {
        part = -1;
        return false;
    }
    const std::size_t first = text.find_first_not_of('0');
    const std::string digits =
        first == std::string_view::npos ? std::string("0") : std::string(text.substr(first));
    const char* begin = digits.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 0);
    if (end != begin) {
        // Wider values wrap as the 32-bit store of "%i" does.
        part = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    return true;
}

std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t> Parts(
    const CProductVersion& version) {
    return {version.major(), version.minor(), version.build(), version.revision()};
}

}  // namespace

void CProductVersion::SetText(std::string_view text) {
    raw_ = std::string(text);
    const SplitText split =
        text.find('.') != std::string_view::npos ? SplitDotted(text) : SplitPacked(text);
    bool all_present = true;
    std::int32_t* const targets[] = {&major_, &minor_, &build_, &revision_};
    for (std::size_t i = 0; i < 4; ++i) {
        all_present = ReadPart(split.parts[i], *targets[i]) && all_present;
    }
    valid_ = all_present && split.fits;
    text_ = valid_ ? std::to_string(major_) + "." + std::to_string(minor_) + "." +
                         std::to_string(build_) + "." + std::to_string(revision_)
                   : std::string();
}

std::string CProductVersion::GetText() const {
    return valid_ ? text_ : raw_;
}

bool CProductVersion::IsLess(const CProductVersion& other) const {
    if (valid_ && other.valid_) {
        return Parts(*this) < Parts(other);
    }
    if (valid_ != other.valid_) {
        return other.valid_;
    }
    return CompareVersionText(raw_, other.raw_) < 0;
}

bool CProductVersion::IsEqual(const CProductVersion& other) const {
    if (valid_ && other.valid_) {
        return !IsLess(other) && !other.IsLess(*this);
    }
    if (valid_ != other.valid_) {
        return false;
    }
    return raw_ == other.raw_;
}

bool CProductVersion::IsGreater(const CProductVersion& other) const {
    if (valid_ && other.valid_) {
        return other.IsLess(*this);
    }
    if (valid_ != other.valid_) {
        return valid_;
    }
    return CompareVersionText(raw_, other.raw_) > 0;
}

}  // namespace curatrix
