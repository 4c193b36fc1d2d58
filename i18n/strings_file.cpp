/*
 * Splits a UTF-16 ".strings" file into tokens and pairs them as key and translation.
 * StringsScanner reads the bytes as 16-bit units by index, in the byte order chosen at
 * construction. It holds a resume position, one token buffer and a cut flag. Each Next call
 * continues from pos_ and returns one UTF-8 token. ParseStringsFile calls Next twice per entry, so
 * the file's layout reduces to an alternating stream of tokens.
 */
#include "i18n/strings_file.h"

#include "platform/text.h"

namespace curatrix {

namespace {

class StringsScanner {
  public:
    // count_ counts whole units, so an odd trailing byte is ignored. Only FE FF selects
    // big-endian; FF FE, or any other first unit, reads little-endian.
    explicit StringsScanner(std::string_view bytes)
        : bytes_(bytes),
          count_(bytes.size() / 2),
          big_endian_(bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                      static_cast<unsigned char>(bytes[1]) == 0xFF) {}

    // The next token with at least one character, as UTF-8; false at the end of the text.
    bool Next(std::string& out) {
        token_.clear();
        cut_ = false;
        // A closing quote does not end the token: "a"b gives "ab". A quote left open runs to the
        // end of the text.
        bool in_quotes = false;
        while (pos_ < count_) {
            const char16_t c = Unit(pos_);
            if (in_quotes) {
                if (c == u'"') {
                    in_quotes = false;
                    ++pos_;
                } else if (c == u'\\') {
                    Escape();
                } else {
                    Append(c);
                    ++pos_;
                }
                continue;
            }
            if (c == u'"') {
                in_quotes = true;
                ++pos_;
            } else if (c == u'/' && pos_ + 1 < count_ && Unit(pos_ + 1) == u'*') {
                SkipBlockComment();
            } else if (c == u'/' && pos_ + 1 < count_ && Unit(pos_ + 1) == u'/') {
                SkipLineComment();
            } else if (IsDelimiter(c)) {
                ++pos_;
                // Delimiters that come before any character are skipped, so a run such as " = "
                // between tokens counts as one break.
                if (!token_.empty()) {
                    break;
                }
            } else {
                Append(c);
                ++pos_;
            }
        }
        if (token_.empty()) {
            return false;
        }
        // A cut between the halves of a surrogate pair leaves nothing worth keeping.
        if (cut_ && token_.back() >= 0xD800 && token_.back() <= 0xDBFF) {
            token_.pop_back();
        }
        out = Utf16ToUtf8(token_);
        return true;
    }

  private:
    static bool IsDelimiter(char16_t c) {
        return c == u'=' || c == u';' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' ||
               c == 0;
    }

    static int HexValue(char16_t c) {
        if (c >= u'0' && c <= u'9') {
            return c - u'0';
        }
        if (c >= u'a' && c <= u'f') {
            return c - u'a' + 10;
        }
        if (c >= u'A' && c <= u'F') {
            return c - u'A' + 10;
        }
        return 0;
    }

    char16_t Unit(std::size_t index) const {
        // Unit i covers bytes 2i and 2i+1; i is below count_, so both bytes exist.
        const auto first = static_cast<unsigned char>(bytes_[2 * index]);
        const auto second = static_cast<unsigned char>(bytes_[2 * index + 1]);
        return big_endian_ ? static_cast<char16_t>((first << 8) | second)
                           : static_cast<char16_t>((second << 8) | first);
    }

    void Append(char16_t c) {
        // Units past the cap are dropped, but scanning goes on to the token's real end, so the
        // overflow never becomes a token of its own.
        if (token_.size() < kMaxStringsToken) {
            token_.push_back(c);
        } else {
            cut_ = true;
        }
    }

    // At a backslash inside quotes. An unknown escape gives the character after the
    // backslash; a \u cut short by the end of the text gives "u" and leaves the digits to be
    // read as ordinary characters; a backslash that ends the text is dropped.
    void Escape() {
        // The backslash is the last unit.
        if (pos_ + 1 >= count_) {
            pos_ = count_;
            return;
        }
        const char16_t c = Unit(pos_ + 1);
        pos_ += 2;
        switch (c) {
            case u'n':
                Append(u'\n');
                return;
            case u't':
                Append(u'\t');
                return;
            case u'r':
                Append(u'\r');
                return;
            case u'u':
                if (pos_ + 4 <= count_) {
                    char16_t value = 0;
                    for (int i = 0; i < 4; ++i) {
                        value = static_cast<char16_t>((value << 4) | HexValue(Unit(pos_ + i)));
                    }
                    pos_ += 4;
                    Append(value);
                    return;
                }
                Append(u'u');
                return;
            default:
                Append(c);
                return;
        }
    }

    // An unclosed comment runs to the end of the text.
    void SkipBlockComment() {
        pos_ += 2;
        while (pos_ < count_) {
            if (Unit(pos_) == u'*' && pos_ + 1 < count_ && Unit(pos_ + 1) == u'/') {
                pos_ += 2;
                return;
            }
            ++pos_;
        }
    }

    void SkipLineComment() {
        pos_ += 2;
        while (pos_ < count_) {
            // The newline itself is consumed with the comment.
            if (Unit(pos_++) == u'\n') {
                return;
            }
        }
    }

    std::string_view bytes_;
    std::size_t count_;
    bool big_endian_;
    std::size_t pos_ = 1;  // the first unit is the byte-order mark, whatever it holds
    std::u16string token_;
    bool cut_ = false;
};

}  // namespace

std::vector<StringsEntry> ParseStringsFile(std::string_view bytes) {
    std::vector<StringsEntry> entries;
    StringsScanner scanner(bytes);
    StringsEntry entry;
    // Next overwrites entry.key and entry.translation completely; the reset below only clears the
    // moved-from strings.
    while (scanner.Next(entry.key)) {
        // A final key without a translation is kept with an empty one, and parsing ends.
        if (!scanner.Next(entry.translation)) {
            entry.translation.clear();
            entries.push_back(std::move(entry));
            break;
        }
        entries.push_back(std::move(entry));
        entry = {};
    }
    return entries;
}

}  // namespace curatrix
