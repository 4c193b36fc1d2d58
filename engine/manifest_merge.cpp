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
    void MergeOrganizations(ManifestDocument& target, ManifestDocument& source) {
        for (auto& organization : source.organizations.ReleaseAll()) {
            ManifestOrganization* existing =
                target.organizations.Find(organization->metadata.identifier);
            if (existing == nullptr) {
                target.AddOrganization(std::move(organization));
                continue;
            }
            TakeTexts(existing->metadata, organization->metadata);
            MergeItems(existing, nullptr, organization->items.ReleaseAll());
            Drain();
        }
    }

  private:
    static void TakeTexts(LomRecord& into, LomRecord& from) {
        into.titles = std::move(from.titles);
        into.keywords = std::move(from.keywords);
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
                work_.push_back({existing, std::move(source)});
            }
        }
    }

    static void MergeResources(ManifestItem& target, ManifestItem& source) {
        for (auto& resource : source.resources.ReleaseAll()) {
            ManifestResource* existing = target.resources.Find(resource->metadata.identifier);
            if (existing == nullptr) {
                target.AddResource(std::move(resource));
                continue;
            }
            existing->href = std::move(resource->href);
            TakeTexts(existing->metadata, resource->metadata);
            existing->metadata.format = std::move(resource->metadata.format);
            existing->metadata.sortOverride = std::move(resource->metadata.sortOverride);
        }
    }

    void Drain() {
        while (!work_.empty()) {
            Work work = std::move(work_.front());
            work_.pop_front();
            MergeItems(work.target->organization, work.target, work.source->children.ReleaseAll());
        }
    }

    std::deque<Work> work_;
};

}  // namespace

HResult MergeManifestNodes(ManifestDocument& target, ManifestDocument& source) {
    try {
        NodeMerger().MergeOrganizations(target, source);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace curatrix
