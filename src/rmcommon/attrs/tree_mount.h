// The registry tree mounted for the length of a scope: a class control point
// creates or opens its tables under it.
#pragma once

#include "platform/norq_rmf/rm_tree.h"

namespace rmcommon {

class TreeMount {
 public:
  explicit TreeMount(norq_rmf::RMTree* tree) : tree_(tree) { tree_->mountTree(); }
  ~TreeMount() { tree_->unmountTree(); }
  TreeMount(const TreeMount&) = delete;
  TreeMount& operator=(const TreeMount&) = delete;

 private:
  norq_rmf::RMTree* tree_;
};

}  // namespace rmcommon
