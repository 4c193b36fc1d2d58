/*
 * NodeMerger carries out MergeManifestNodes. It releases every organization from the source and
 * moves unmatched nodes into the target. For matched nodes it swaps in the source's texts, merges
 * resources at once, and queues matched folders that have children. Drain then works that queue
 * front to back, merging each queued folder's children and queuing their matched folders in turn,
 * so deep nesting never adds stack frames. Every consumed source node goes through Discard.
 */
#include "engine/manifest_merge.h"

#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace curatrix {

namespace {

class NodeMerger {
  public:
    explicit NodeMerger(std::vector<std::unique_ptr<ManifestNode>>* remains) : remains_(remains) {}

    void MergeOrganizations(ManifestDocument& target, ManifestDocument& source) {
        // ReleaseAll empties the source's list, so the source holds no organizations afterwards,
        // even when every one matched.
        for (auto& organization : source.organizations.ReleaseAll()) {
            ManifestOrganization* existing =
                target.organizations.Find(organization->metadata.identifier);
            if (existing == nullptr) {
                target.AddOrganization(std::move(organization));
                continue;
            }
            TakeTexts(existing->metadata, organization->metadata);
            MergeItems(existing, nullptr, organization->items.ReleaseAll());
            // Drain runs once per organization, so the queue is empty again before the next
            // organization's items are merged.
            Drain();
            Discard(std::move(organization));
        }
    }

  private:
    // Swapped rather than assigned: the target's former texts go with the source node, so
    // that they are freed with what is left of the source.
    static void TakeTexts(LomRecord& into, LomRecord& from) {
        std::swap(into.titles, from.titles);
        std::swap(into.keywords, from.keywords);
    }

    // A source node whose content went to the target: freed now, or kept for the caller.
    void Discard(std::unique_ptr<ManifestNode> node) {
        // Without remains_, the node is freed when the parameter leaves scope, together with the
        // target's former texts it now holds.
        if (remains_ != nullptr) {
            remains_->push_back(std::move(node));
        }
    }

    // Matched folders whose child items are still to merge, in the order a depth-first
    // merge would reach them for any one target folder.
    struct Work {
        ManifestItem* target;
        std::unique_ptr<ManifestItem> source;
    };

    void MergeItems(ManifestOrganization* organization, ManifestItem* parent,
                    std::vector<std::unique_ptr<ManifestItem>> sources) {
        ManifestNodeList<ManifestItem>& list =
            parent != nullptr ? parent->children : organization->items;
        for (auto& source : sources) {
            ManifestItem* existing = list.Find(source->metadata.identifier);
            if (existing == nullptr) {
                if (parent != nullptr) {
                    parent->AddChild(std::move(source));
                } else {
                    organization->AddItem(std::move(source));
                }
                continue;
            }
            TakeTexts(existing->metadata, source->metadata);
            if (!source->resources.empty()) {
                MergeResources(*existing, *source);
            }
            if (!source->children.empty()) {
                // The queued entry owns the source node, which keeps its unmerged children alive
                // until Drain releases them.
                work_.push_back({existing, std::move(source)});
            } else {
                Discard(std::move(source));
            }
        }
    }

    void MergeResources(ManifestItem& target, ManifestItem& source) {
        for (auto& resource : source.resources.ReleaseAll()) {
            ManifestResource* existing = target.resources.Find(resource->metadata.identifier);
            if (existing == nullptr) {
                target.AddResource(std::move(resource));
                continue;
            }
            // Swapped like the texts, so the target's old href ends up in the discarded node, and
            // in remains_ when nodes are kept.
            std::swap(existing->href, resource->href);
            TakeTexts(existing->metadata, resource->metadata);
            std::swap(existing->metadata.format, resource->metadata.format);
            std::swap(existing->metadata.sortOverride, resource->metadata.sortOverride);
            Discard(std::move(resource));
        }
    }

    void Drain() {
        while (!work_.empty()) {
            Work work = std::move(work_.front());
            work_.pop_front();
            // Newly matched child folders go to the back of the queue. For example, with matched A
            // holding matched B holding C: A is popped and B is queued, then B is popped and C is
            // merged under the target's B.
            MergeItems(work.target->organization, work.target, work.source->children.ReleaseAll());
            Discard(std::move(work.source));
        }
    }

    std::vector<std::unique_ptr<ManifestNode>>* remains_;
    std::deque<Work> work_;
};

}  // namespace

HResult MergeManifestNodes(ManifestDocument& target, ManifestDocument& source,
                           std::vector<std::unique_ptr<ManifestNode>>* remains) {
    try {
        // If bad_alloc escapes, the temporary merger is destroyed during unwinding, which frees
        // the source folders still waiting in its queue. Only bad_alloc is turned into a code.
        NodeMerger(remains).MergeOrganizations(target, source);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace curatrix
