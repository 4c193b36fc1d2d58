#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace curatrix {

// The ordered list of child nodes that owns them. Nodes are only ever appended, so list
// order is insertion order. Lookups by identifier go through a hash index that is built on
// the first lookup and kept up to date by every later Add and Remove: merging and removing
// packages in a gallery of hundreds of thousands of resources never scans sibling lists.
// A node's identifier must not change while it sits in a list whose index exists; readers
// set identifiers before they look anything up.
template <typename Node>
class ManifestNodeList {
public:
    using Storage = std::list<std::unique_ptr<Node>>;

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Node*;
        using difference_type = std::ptrdiff_t;
        using pointer = Node* const*;
        using reference = Node*;

        const_iterator() = default;
        explicit const_iterator(typename Storage::const_iterator it) : it_(it) {}
        Node* operator*() const { return it_->get(); }
        const_iterator& operator++() { ++it_; return *this; }
        const_iterator operator++(int) { auto copy = *this; ++it_; return copy; }
        const_iterator& operator--() { --it_; return *this; }
        bool operator==(const const_iterator& other) const { return it_ == other.it_; }

    private:
        typename Storage::const_iterator it_;
    };

    ManifestNodeList() = default;
    ManifestNodeList(const ManifestNodeList&) = delete;
    ManifestNodeList& operator=(const ManifestNodeList&) = delete;

    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    const_iterator begin() const { return const_iterator(nodes_.begin()); }
    const_iterator end() const { return const_iterator(nodes_.end()); }
    Node* front() const { return nodes_.empty() ? nullptr : nodes_.front().get(); }
    Node* back() const { return nodes_.empty() ? nullptr : nodes_.back().get(); }

    Node* Add(std::unique_ptr<Node> node) {
        Node* raw = node.get();
        nodes_.push_back(std::move(node));
        if (indexed_) {
            index_[raw->metadata.identifier].push_back(std::prev(nodes_.end()));
        }
        return raw;
    }

    // The first node with the identifier, or null.
    Node* Find(std::string_view identifier) const {
        EnsureIndex();
        const auto it = index_.find(std::string(identifier));
        return it == index_.end() || it->second.empty() ? nullptr : it->second.front()->get();
    }

    // Takes the node out of the list and hands it to the caller; null when it is not here.
    std::unique_ptr<Node> Remove(Node* node) {
        EnsureIndex();
        const auto found = index_.find(node->metadata.identifier);
        if (found == index_.end()) {
            return nullptr;
        }
        auto& positions = found->second;
        for (auto position = positions.begin(); position != positions.end(); ++position) {
            if ((*position)->get() == node) {
                std::unique_ptr<Node> owned = std::move(**position);
                nodes_.erase(*position);
                positions.erase(position);
                if (positions.empty()) {
                    index_.erase(found);
                }
                return owned;
            }
        }
        return nullptr;
    }

    // Hands every node to the caller in order and leaves the list empty.
    std::vector<std::unique_ptr<Node>> ReleaseAll() {
        std::vector<std::unique_ptr<Node>> all;
        all.reserve(nodes_.size());
        for (auto& node : nodes_) {
            all.push_back(std::move(node));
        }
        Clear();
        return all;
    }

    void Clear() {
        nodes_.clear();
        index_.clear();
        indexed_ = false;
    }

private:
    void EnsureIndex() const {
        if (indexed_) {
            return;
        }
        index_.reserve(nodes_.size());
        for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
            index_[(*it)->metadata.identifier].push_back(it);
        }
        indexed_ = true;
    }

    mutable Storage nodes_;  // mutable so that the lazily built index can hold positions
    // Positions per identifier in list order; almost always one.
    mutable std::unordered_map<std::string, std::vector<typename Storage::iterator>> index_;
    mutable bool indexed_ = false;
};

}  // namespace curatrix
