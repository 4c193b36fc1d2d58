#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace curatrix {

// The ordered list of child nodes that owns them. Nodes are only ever appended, so list
// order is insertion order. The nodes sit in one array of owning pointers; a removed node
// leaves an empty place that iteration skips, and the places are closed up once they
// outnumber the nodes. Lookups by identifier go through an open-addressing index that is
// built on the first lookup and kept up to date by every later Add and Remove: merging and
// removing packages in a gallery of hundreds of thousands of resources never scans sibling
// lists, and an indexed node costs the index eight bytes or so, not allocations of its own.
// A node's identifier must not change while it sits in a list whose index exists; readers
// set identifiers before they look anything up. Add and Remove invalidate iterators (not
// node pointers). Positions are kept in 32 bits: a list holds fewer than four billion nodes.
template <typename Node>
class ManifestNodeList {
    using Slot = std::unique_ptr<Node>;

  public:
    class const_iterator {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Node*;
        using difference_type = std::ptrdiff_t;
        using pointer = Node* const*;
        using reference = Node*;

        const_iterator() = default;
        Node* operator*() const { return at_->get(); }
        const_iterator& operator++() {
            do {
                ++at_;
            } while (at_ != end_ && *at_ == nullptr);
            return *this;
        }
        const_iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        // Only from a place after begin(): there is always a node before it.
        const_iterator& operator--() {
            do {
                --at_;
            } while (*at_ == nullptr);
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        friend class ManifestNodeList;
        const_iterator(const Slot* at, const Slot* end) : at_(at), end_(end) {}

        const Slot* at_ = nullptr;
        const Slot* end_ = nullptr;
    };

    ManifestNodeList() = default;
    ManifestNodeList(const ManifestNodeList&) = delete;
    ManifestNodeList& operator=(const ManifestNodeList&) = delete;

    std::size_t size() const { return live_; }
    [[nodiscard]] bool empty() const { return live_ == 0; }
    const_iterator begin() const {
        return const_iterator(slots_.data() + first_, slots_.data() + slots_.size());
    }
    const_iterator end() const {
        return const_iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size());
    }
    Node* front() const { return empty() ? nullptr : slots_[first_].get(); }
    Node* back() const { return empty() ? nullptr : slots_.back().get(); }

    Node* Add(std::unique_ptr<Node> node) {
        Node* raw = node.get();
        slots_.push_back(std::move(node));
        ++live_;
        if (index_.Built()) {
            index_.Insert(HashOf(raw->metadata.identifier), slots_.size() - 1);
        }
        return raw;
    }

    // The first node with the identifier, or null.
    Node* Find(std::string_view identifier) const {
        EnsureIndex();
        const std::size_t position = index_.FindFirst(HashOf(identifier), [&](std::size_t at) {
            return slots_[at]->metadata.identifier == identifier;
        });
        return position == Index::kNone ? nullptr : slots_[position].get();
    }

    // Takes the node out of the list and hands it to the caller; null when it is not here.
    std::unique_ptr<Node> Remove(Node* node) {
        if (node == nullptr || empty()) {
            return nullptr;
        }
        EnsureIndex();
        const std::size_t position =
            index_.EraseFirst(HashOf(node->metadata.identifier),
                              [&](std::size_t at) { return slots_[at].get() == node; });
        if (position == Index::kNone) {
            return nullptr;
        }
        std::unique_ptr<Node> owned = std::move(slots_[position]);
        Vacate();
        return owned;
    }

    // Hands every node to the caller in order and leaves the list empty.
    std::vector<std::unique_ptr<Node>> ReleaseAll() {
        index_.Drop();  // first, so that closing the gaps renumbers no index about to go
        CloseGaps();
        std::vector<std::unique_ptr<Node>> all = std::move(slots_);
        Clear();
        return all;
    }

    void Clear() {
        slots_.clear();
        live_ = 0;
        first_ = 0;
        index_.Drop();
    }

  private:
    // Positions in the array by identifier hash: linear probing, at most half full, deletion
    // by shifting later entries back. Entries of one identifier keep their list order along
    // the probe sequence, so the first match is the first node with that identifier.
    class Index {
      public:
        static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

        [[nodiscard]] bool Built() const { return !entries_.empty(); }
        void Drop() {
            entries_.clear();
            entries_.shrink_to_fit();
            count_ = 0;
        }

        // Makes room for `count` entries; keeps the order of equal identifiers.
        void Reserve(std::size_t count) {
            std::size_t capacity = 16;
            while (capacity < 2 * count) {
                capacity *= 2;
            }
            if (capacity <= entries_.size()) {
                return;
            }
            std::vector<Entry> old = std::exchange(entries_, std::vector<Entry>(capacity));
            count_ = 0;
            // Walk every cluster from its start, so equal identifiers go in in their order.
            std::size_t start = 0;
            while (start < old.size() && !old[start].Empty()) {
                ++start;
            }
            for (std::size_t k = 0; k < old.size(); ++k) {
                const Entry& entry = old[(start + k) % old.size()];
                if (!entry.Empty()) {
                    Place(entry);
                }
            }
        }

        void Insert(std::uint32_t hash, std::size_t position) {
            if (2 * (count_ + 1) > entries_.size()) {
                Reserve(count_ + 1);
            }
            Place(Entry{hash, static_cast<std::uint32_t>(position)});
        }

        // The position of the first entry whose position matches, or kNone.
        template <typename Matches>
        std::size_t FindFirst(std::uint32_t hash, Matches matches) const {
            const std::size_t at = SlotOfFirst(hash, matches);
            return at == kNone ? kNone : entries_[at].position;
        }

        // Erases the first entry whose position matches and returns that position.
        template <typename Matches>
        std::size_t EraseFirst(std::uint32_t hash, Matches matches) {
            const std::size_t at = SlotOfFirst(hash, matches);
            if (at == kNone) {
                return kNone;
            }
            const std::size_t position = entries_[at].position;
            EraseAt(at);
            return position;
        }

        // Re-points every entry after the array closed its gaps: `moved[p]` is the new place
        // of the node that was at p.
        void Renumber(const std::vector<std::uint32_t>& moved) {
            for (Entry& entry : entries_) {
                if (!entry.Empty()) {
                    entry.position = moved[entry.position];
                }
            }
        }

      private:
        struct Entry {
            static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
            std::uint32_t hash = 0;
            std::uint32_t position = kEmpty;
            [[nodiscard]] bool Empty() const { return position == kEmpty; }
        };

        std::size_t Home(std::uint32_t hash) const { return hash & (entries_.size() - 1); }
        std::size_t Next(std::size_t at) const { return (at + 1) & (entries_.size() - 1); }

        // The slot of the first entry with the hash whose position matches, or kNone.
        template <typename Matches>
        std::size_t SlotOfFirst(std::uint32_t hash, Matches matches) const {
            for (std::size_t at = Home(hash);; at = Next(at)) {
                const Entry& entry = entries_[at];
                if (entry.Empty()) {
                    return kNone;
                }
                if (entry.hash == hash && matches(entry.position)) {
                    return at;
                }
            }
        }

        void Place(const Entry& entry) {
            std::size_t at = Home(entry.hash);
            while (!entries_[at].Empty()) {
                at = Next(at);
            }
            entries_[at] = entry;
            ++count_;
        }

        void EraseAt(std::size_t hole) {
            for (std::size_t at = Next(hole); !entries_[at].Empty(); at = Next(at)) {
                // An entry may fill the hole unless its home lies in (hole, at], cyclically.
                const std::size_t home = Home(entries_[at].hash);
                const bool stays =
                    hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
                if (!stays) {
                    entries_[hole] = entries_[at];
                    hole = at;
                }
            }
            entries_[hole] = Entry{};
            --count_;
        }

        std::vector<Entry> entries_;  // a power of two in size once built
        std::size_t count_ = 0;
    };

    static std::uint32_t HashOf(std::string_view identifier) {
        const std::size_t hash = std::hash<std::string_view>{}(identifier);
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    void EnsureIndex() const {
        if (index_.Built()) {
            return;
        }
        index_.Reserve(live_);
        for (std::size_t at = first_; at < slots_.size(); ++at) {
            if (slots_[at] != nullptr) {
                index_.Insert(HashOf(slots_[at]->metadata.identifier), at);
            }
        }
    }

    // Counts out a node whose place was just emptied and keeps the invariants: no empty
    // place at either end, and no more empty places than nodes.
    void Vacate() {
        --live_;
        if (live_ == 0) {
            slots_.clear();
            first_ = 0;
            return;
        }
        while (slots_.back() == nullptr) {
            slots_.pop_back();
        }
        while (slots_[first_] == nullptr) {
            ++first_;
        }
        if (slots_.size() - live_ > live_) {
            CloseGaps();
        }
    }

    void CloseGaps() {
        if (slots_.size() == live_) {
            return;
        }
        std::vector<std::uint32_t> moved(index_.Built() ? slots_.size() : 0);
        std::size_t kept = 0;
        for (std::size_t at = 0; at < slots_.size(); ++at) {
            if (slots_[at] != nullptr) {
                if (!moved.empty()) {
                    moved[at] = static_cast<std::uint32_t>(kept);
                }
                slots_[kept++] = std::move(slots_[at]);
            }
        }
        slots_.resize(kept);
        first_ = 0;
        if (!moved.empty()) {
            index_.Renumber(moved);
        }
    }

    std::vector<Slot> slots_;  // in list order; null where a node was removed
    std::size_t live_ = 0;     // nodes in slots_
    std::size_t first_ = 0;    // place of the first node, when there is one
    mutable Index index_;      // mutable: built on the first lookup
};

}  // namespace curatrix
