/*
 * Tests ManifestNodeList. The list takes ownership of nodes added as unique_ptr and hands back raw
 * pointers, finds nodes by metadata.identifier, and gives ownership back on Remove or ReleaseAll.
 * A randomized test checks the list against a plain vector after every step. Two smaller tests
 * check repeated removal from the front and that a list ignores pointers it does not own. TestNode
 * holds only the identifier that Find looks up.
 */
#include "formats/manifest_node_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace curatrix {
namespace {

struct TestNode {
    struct {
        std::string identifier;
    } metadata;
};

std::unique_ptr<TestNode> NodeWith(std::string identifier) {
    auto node = std::make_unique<TestNode>();
    node->metadata.identifier = std::move(identifier);
    return node;
}

// This collects the nodes through forward iteration from begin to end.
std::vector<TestNode*> Forward(const ManifestNodeList<TestNode>& list) {
    return {list.begin(), list.end()};
}

// This walks backward from end with pre-decrement to exercise the iterator's reverse steps, then
// reverses the result so it compares in list order.
std::vector<TestNode*> Backward(const ManifestNodeList<TestNode>& list) {
    std::vector<TestNode*> nodes;
    for (auto it = list.end(); it != list.begin();) {
        nodes.push_back(*--it);
    }
    std::reverse(nodes.begin(), nodes.end());
    return nodes;
}

// Random adds, lookups and removals against a plain vector that is searched from the front:
// order, duplicates (the first one wins), removals from anywhere, the index built at any
// point and the array closing its gaps must all agree with it.
TEST(ManifestNodeList, AgreesWithAPlainListUnderRandomChanges) {
    // With 3 identifiers nearly every add is a duplicate, and with 5000 most adds are unique.
    // Seeding with the identifier count makes every run repeat the same steps.
    for (const int identifiers : {3, 40, 5000}) {
        std::mt19937 random(static_cast<unsigned>(identifiers));
        ManifestNodeList<TestNode> list;
        std::vector<TestNode*> expected;
        auto identifier = [&] {
            return "id-" + std::to_string(random() % static_cast<unsigned>(identifiers));
        };
        for (int step = 0; step < 20000; ++step) {
            // About half the steps add, 30% look up and 20% remove. An empty list always adds, so
            // a removal always has a victim.
            const unsigned action = random() % 10;
            if (action < 5 || expected.empty()) {
                expected.push_back(list.Add(NodeWith(identifier())));
            } else if (action < 8) {
                const std::string wanted = identifier();
                // The expected answer is the earliest matching node in insertion order.
                const auto first = std::find_if(expected.begin(), expected.end(), [&](TestNode* n) {
                    return n->metadata.identifier == wanted;
                });
                ASSERT_EQ(list.Find(wanted), first == expected.end() ? nullptr : *first)
                    << wanted << " at step " << step;
            } else {
                const auto victim = expected.begin() + random() % expected.size();
                std::unique_ptr<TestNode> removed = list.Remove(*victim);
                ASSERT_EQ(removed.get(), *victim) << "step " << step;
                expected.erase(victim);
                // A second removal of the same pointer must give null. removed still owns the
                // node, so the pointer stays valid for this call.
                ASSERT_EQ(list.Remove(removed.get()), nullptr);
            }
            ASSERT_EQ(list.size(), expected.size());
            ASSERT_EQ(list.front(), expected.empty() ? nullptr : expected.front());
            ASSERT_EQ(list.back(), expected.empty() ? nullptr : expected.back());
            // Full forward and backward walks run every 97 steps to keep the test quick. Size and
            // both ends are checked on every step.
            if (step % 97 == 0) {
                ASSERT_EQ(Forward(list), expected) << "step " << step;
                ASSERT_EQ(Backward(list), expected) << "step " << step;
            }
        }
        // ReleaseAll must hand ownership back in list order and leave the list empty.
        std::vector<std::unique_ptr<TestNode>> released = list.ReleaseAll();
        ASSERT_EQ(released.size(), expected.size());
        for (std::size_t i = 0; i < released.size(); ++i) {
            EXPECT_EQ(released[i].get(), expected[i]);
        }
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.begin(), list.end());
        // Find on the emptied list must give null, so the lookup index has to be cleared as well.
        EXPECT_EQ(list.Find("id-0"), nullptr);
    }
}

TEST(ManifestNodeList, RemovingFromTheFrontKeepsTheRestInOrder) {
    ManifestNodeList<TestNode> list;
    std::vector<TestNode*> nodes;
    for (int i = 0; i < 1000; ++i) {
        // The ten identifiers repeat, 100 nodes each. After the first 999 removals only nodes[999]
        // is left, which is "n9", so Find("n0") has nothing to return.
        nodes.push_back(list.Add(NodeWith("n" + std::to_string(i % 10))));
    }
    for (int i = 0; i < 999; ++i) {
        ASSERT_EQ(list.Remove(nodes[i]).get(), nodes[i]);
        ASSERT_EQ(list.front(), nodes[i + 1]);
        ASSERT_EQ(*list.begin(), nodes[i + 1]);
    }
    EXPECT_EQ(Forward(list), std::vector<TestNode*>{nodes.back()});
    EXPECT_EQ(list.Find("n9"), nodes.back());
    EXPECT_EQ(list.Find("n0"), nullptr);
}

TEST(ManifestNodeList, RemovesOnlyItsOwnNodes) {
    ManifestNodeList<TestNode> list;
    ManifestNodeList<TestNode> other;
    TestNode* here = list.Add(NodeWith("same"));
    TestNode* there = other.Add(NodeWith("same"));
    // Neither a node owned by another list with the same identifier nor nullptr is removed, and
    // neither disturbs this list's own node.
    EXPECT_EQ(list.Remove(there), nullptr);
    EXPECT_EQ(list.Remove(nullptr), nullptr);
    EXPECT_EQ(list.Find("same"), here);
    EXPECT_EQ(other.Remove(there).get(), there);
    EXPECT_TRUE(other.empty());
}

}  // namespace
}  // namespace curatrix
