#pragma once

#include <string>
#include <vector>

namespace curatrix {

// One thing wrong with a publisher's input or a published source, told as a person fixes
// it: where it is (a file of the tree, with its line when known), what failed (the package,
// resource or entry) and why.
struct PublishFault {
    std::string where;
    std::string what;
    std::string why;
};

// The faults found so far, in the order they were found. Checking goes on after a fault, so
// that one run names everything that needs fixing.
class PublishFaults {
  public:
    void Add(std::string where, std::string what, std::string why);
    [[nodiscard]] bool empty() const { return faults_.empty(); }
    std::size_t size() const { return faults_.size(); }
    const std::vector<PublishFault>& all() const { return faults_; }

  private:
    std::vector<PublishFault> faults_;
};

// "where: what: why" on one line; control characters in the parts are escaped, so a name
// from data cannot break the line.
[[nodiscard]] std::string FaultLine(const PublishFault& fault);

}  // namespace curatrix
