/*
 * Maps reference texts to waiting resources with an open-addressing table using linear probing.
 * Each text is appended to one buffer, and each entry points into it by offset and length. Only
 * the newest entry of a text sits in a slot, with older entries of the same text chained behind it
 * through next. Resolve walks that chain, gives each waiting resource the href and clears its
 * pointer, so a later Resolve passes it by. waiting_ counts the entries not yet resolved, and
 * references_ counts the distinct texts.
 */
#include "formats/pending_references.h"

#include <functional>

#include "formats/manifest_document.h"

namespace curatrix {

// Needs a non-empty power-of-two table with a free slot, which Add keeps by growing before half
// full. Returns the slot holding the text or the first free slot met.
std::size_t PendingReferences::Probe(std::string_view reference, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t index = slots_[slot];
        if (index == kNone) {
            return slot;
        }
        const Entry& entry = entries_[index];
        if (entry.hash == hash &&
            std::string_view(text_.data() + entry.offset, entry.length) == reference) {
            return slot;
        }
    }
}

void PendingReferences::Grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    // Small at first: most manifests read are records of a few dozen resources.
    slots_.assign(old.empty() ? 64 : old.size() * 2, kNone);
    const std::size_t mask = slots_.size() - 1;
    // Slots are placed again from the stored hashes without rereading text, and the chains move
    // with their heads.
    for (const std::uint32_t index : old) {
        if (index != kNone) {
            std::size_t slot = entries_[index].hash & mask;
            while (slots_[slot] != kNone) {
                slot = (slot + 1) & mask;
            }
            slots_[slot] = index;
        }
    }
}

void PendingReferences::Add(std::string_view reference, ManifestResource* resource) {
    // The 33rd distinct text with 64 slots gives (32 + 1) * 2 = 66 > 64, so the table doubles to
    // 128. The first Add grows the empty table to 64.
    if ((references_ + 1) * 2 > slots_.size()) {
        Grow();
    }
    const std::uint64_t hash = std::hash<std::string_view>{}(reference);
    const std::size_t slot = Probe(reference, hash);
    const auto index = static_cast<std::uint32_t>(entries_.size());
    std::uint32_t next = kNone;
    if (slots_[slot] != kNone) {
        next = slots_[slot];  // the same reference again: chain in front of it
    } else {
        ++references_;
    }
    entries_.push_back({hash, static_cast<std::uint32_t>(text_.size()),
                        static_cast<std::uint32_t>(reference.size()), next, resource});
    text_.append(reference);
    slots_[slot] = index;
    ++waiting_;
}

bool PendingReferences::Resolve(std::string_view reference, std::string_view href) {
    // Also keeps Probe off an empty table, since waiting_ is above zero only after an Add.
    if (waiting_ == 0) {
        return false;
    }
    const std::size_t slot = Probe(reference, std::hash<std::string_view>{}(reference));
    bool resolved = false;
    for (std::uint32_t index = slots_[slot]; index != kNone; index = entries_[index].next) {
        Entry& entry = entries_[index];
        if (entry.resource != nullptr) {
            entry.resource->href = href;
            entry.resource = nullptr;
            --waiting_;
            resolved = true;
        }
    }
    return resolved;
}

}  // namespace curatrix
