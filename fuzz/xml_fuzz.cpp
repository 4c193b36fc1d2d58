// Feeds arbitrary bytes to the XML reader with a handler that decodes every name, text and
// attribute value, so that both the scanner and the text decoder see hostile input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/sax_decode.h"
#include "formats/sax_reader.h"

namespace {

using namespace curatrix;

class DecodingHandler : public ORVANSaxContentHandler {
  public:
    HResult startElement(const SaxString&, const SaxString& local, const SaxString& qname,
                         const SaxAttributes& attributes, const SaxString& text,
                         std::size_t position, std::size_t length) override {
        if (position > length || !(local == qname)) {
            __builtin_trap();
        }
        Check(qname);
        for (std::uint32_t i = 0; i < attributes.count(); ++i) {
            Check(attributes.name(i));
            Check(attributes.value(i));
            if (attributes.IndexOf(attributes.name(i).view()) > i) {
                __builtin_trap();
            }
        }
        Check(text);
        return S_OK;
    }

    HResult endElement(const SaxString&, const SaxString&, const SaxString& qname,
                       std::size_t position, std::size_t length) override {
        if (position > length) {
            __builtin_trap();
        }
        Check(qname);
        return S_OK;
    }

  private:
    void Check(const SaxString& raw) {
        SaxDecodeTextInto(raw, decoded_);
        // Decoding never makes a text longer, and what comes out is clean UTF-8.
        if (decoded_.size() > raw.length || SaxCleanUtf8(decoded_) != decoded_) {
            __builtin_trap();
        }
    }

    std::string decoded_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    DecodingHandler handler;
    IgnoreResult(SaxParseBuffer(bytes, size, handler));  // any input may fail to parse
    const std::string whole = SaxDecodeText(std::string_view(bytes, size));
    if (whole.size() > size) {
        __builtin_trap();
    }
    return 0;
}
