// A node fleet manager's classes without a monitoring daemon, for the tests of
// its classes: a control point over a private registry tree, private node
// table and working directories (the settings the libraries read point into
// it, so nothing of this machine's daemons is touched), and helpers to build
// attribute values whose texts and arrays live as long as the helper.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace fleettest {

class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.NodeFleet", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

// The private tree of one test: registry, node tables, working files.
class PrivateTree {
 public:
  PrivateTree() {
    char t[] = "/tmp/nf_test_XXXXXX";
    root_ = ::mkdtemp(t);
    for (const char* d : {"registry", "cfg", "var/IW", "nodefleet"})
      std::filesystem::create_directories(root_ + "/" + d);
    ::setenv("KZ_CFG_DIR", (root_ + "/cfg").c_str(), 1);
    ::setenv("KZ_TAV_VAR_DIR", (root_ + "/var").c_str(), 1);
    ::setenv("KZ_NODEFLEET_DIR", (root_ + "/nodefleet").c_str(), 1);
    // Controller requests (table announcements, tuning) go nowhere.
    ::setenv("OPCTL_SOCKET_DIR", (root_ + "/nosock").c_str(), 1);
    ::setenv("OPCTL_STATE_DIR", (root_ + "/nostate").c_str(), 1);
  }
  ~PrivateTree() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }
  std::string registry() const { return root_ + "/registry"; }

 private:
  std::string root_;
};

// Attribute values whose texts and arrays stay alive with the object.
class Attrs {
 public:
  Attrs& text(int id, const std::string& s) {
    texts_.push_back(std::make_unique<std::string>(s));
    rm_attribute_value v{id, KZ_CHAR_PTR, {}};
    v.rm_value.ptr_char = texts_.back()->data();
    v_.push_back(v);
    return *this;
  }
  Attrs& u32(int id, std::uint32_t n) {
    rm_attribute_value v{id, KZ_UINT32, {}};
    v.rm_value.val_uint32 = n;
    v_.push_back(v);
    return *this;
  }
  Attrs& u64(int id, std::uint64_t n) {
    rm_attribute_value v{id, KZ_UINT64, {}};
    v.rm_value.val_uint64 = n;
    v_.push_back(v);
    return *this;
  }
  Attrs& texts(int id, const std::vector<std::string>& list) {
    rm_attribute_value v{id, KZ_CHAR_PTR_ARRAY, {}};
    v.rm_value.ptr_array = array(list);
    v_.push_back(v);
    return *this;
  }
  // A string kz_array that lives as long as this object.
  kz_array_t* array(const std::vector<std::string>& list) {
    arrays_.push_back(std::vector<unsigned char>(KZ_ARRAY_SIZE(list.size() ? list.size() : 1)));
    auto* a = reinterpret_cast<kz_array_t*>(arrays_.back().data());
    a->count = static_cast<std::uint32_t>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      texts_.push_back(std::make_unique<std::string>(list[i]));
      a->elements[i].ptr_char = texts_.back()->data();
    }
    return a;
  }
  rm_attribute_value* data() { return v_.data(); }
  unsigned size() const { return static_cast<unsigned>(v_.size()); }

 private:
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<std::vector<unsigned char>> arrays_;
  std::vector<rm_attribute_value> v_;
};

}  // namespace fleettest
