// A class going away stops something in each of its resources: one
// resource's stop that throws is traced and the others still stop, and
// nothing leaves the call (it runs from destructors).
#include "domainmgrd/peerdomain/stop_each.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace {

class Rmcp : public norq_rmf2v::RMRmcp {
 public:
  Rmcp() : RMRmcp("ZEQ.StopEachTest", 1, nullptr, 0, 1) {}
  ~Rmcp() override { cleanup(); }
};

class Domain : public norq_rmf2v::RMRcp {
 public:
  Domain(std::uint32_t id, norq_rmf2v::RMRccp* cls, std::string name)
      : RMRcp(&handle_of(id), cls), name_(std::move(name)) {}
  const char* getName() const { return name_.c_str(); }

 private:
  static const kz_resource_handle_t& handle_of(std::uint32_t id) {
    static thread_local kz_resource_handle_t h{};
    h = kz_resource_handle_t{};
    h.id1 = id;
    return h;
  }
  std::string name_;
};

TEST(StopEachResource, OneThatThrowsIsPassedOverAndTheOthersStillStop) {
  struct Case {
    const char* failing;
    bool standard;  // a standard exception, or anything else
  };
  for (const Case& c : {Case{"b", true}, Case{"a", false}, Case{"c", true}}) {
    Rmcp rmcp;
    norq_rmf2v::RMRccp cls("ZEQ.StopEachTest", RM_OBJECT_BASIC, &rmcp);
    new Domain(1, &cls, "a");
    new Domain(2, &cls, "b");
    new Domain(3, &cls, "c");
    std::set<std::string> stopped;
    auto stop = [&](Domain* d) {
      if (std::string(d->getName()) == c.failing) {
        if (c.standard) throw std::runtime_error("the driver cannot be joined");
        throw 42;
      }
      stopped.insert(d->getName());
    };
    static_assert(noexcept(dmg::stopEachResource<Domain>(cls, "test", stop)));
    dmg::stopEachResource<Domain>(cls, "test", stop);
    std::set<std::string> want{"a", "b", "c"};
    want.erase(c.failing);
    EXPECT_EQ(stopped, want) << "failing " << c.failing;
  }
}

}  // namespace
