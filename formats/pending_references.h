#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace curatrix {

class ManifestResource;

// The resources of a manifest read whose file is not known yet, by the reference their item
// entry holds, until the resource entry with that identifier comes. A manifest lists all
// its resource entries at the end, so every resource of the file waits here for a while:
// the table is open addressing over one flat array, the references are kept in one string,
// and nothing is ever taken out (a resolved entry just forgets its resource), which keeps
// each addition to a few stores and a resolution to one probe sequence.
class PendingReferences {
  public:
    void Add(std::string_view reference, ManifestResource* resource);
    // Gives every resource waiting for the reference this href; false when none waited.
    bool Resolve(std::string_view reference, std::string_view href);
    [[nodiscard]] bool empty() const { return waiting_ == 0; }

  private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Entry {
        std::uint64_t hash;
        std::uint32_t offset;  // of the reference in text_
        std::uint32_t length;
        std::uint32_t next;          // the next entry with the same reference, or kNone
        ManifestResource* resource;  // null once resolved
    };

    // The slot that holds the reference's first entry, or the empty slot where it would go.
    std::size_t Probe(std::string_view reference, std::uint64_t hash) const;
    void Grow();

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // index of a reference's first entry, or kNone
    std::size_t references_ = 0;        // distinct references in slots_
    std::size_t waiting_ = 0;
    std::string text_;
};

}  // namespace curatrix
