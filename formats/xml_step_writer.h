#pragma once

#include <string_view>

#include "formats/xml_writer.h"

namespace curatrix {

// Drives an XML writer through many small steps and keeps the first failure: once a step
// fails, every later step is skipped and status() reports that failure.
class XmlStepWriter {
  public:
    explicit XmlStepWriter(IORVANXMLWriter& writer) : writer_(writer) {}

    [[nodiscard]] HResult status() const { return status_; }
    IORVANXMLWriter& writer() { return writer_; }

    void Start(std::string_view name) {
        Do([&] { return writer_.StartElement(name); });
    }
    void End(std::string_view name) {
        Do([&] { return writer_.EndElement(name); });
    }
    void Attribute(std::string_view name, std::string_view value) {
        Do([&] { return writer_.WriteAttribute(name, value); });
    }
    void Text(std::string_view text) {
        Do([&] { return writer_.WriteText(text); });
    }
    void TextElement(std::string_view name, std::string_view text) {
        Do([&] { return WriteTextElement(writer_, name, text); });
    }

    template <typename Step>
    void Do(Step step) {
        if (Succeeded(status_)) {
            const HResult hr = step();
            if (Failed(hr)) {
                status_ = hr;
            }
        }
    }

  private:
    IORVANXMLWriter& writer_;
    HResult status_ = S_OK;
};

}  // namespace curatrix
