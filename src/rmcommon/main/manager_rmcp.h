// The control point of a manager that serves a fixed list of classes from
// its registry tree, local_tree_path(). createRCCP makes the class control
// point of a listed class when the monitoring daemon first binds it; a class
// whose control point cannot be made, or one not listed, is refused with the
// manager's own errors (classFailed, classUnknown).
//
// A manager's destructor calls cleanup(): request threads may still run its
// overrides until then.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace rmcommon {

// "<KZ_TAV_VAR_DIR or /var/kz>/IW/registry/local_tree".
std::string local_tree_path();

class ManagerRmcp : public norq_rmf2v::RMRmcp {
 public:
  using ClassInit = norq_rmf2v::RMRccp* (*)(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  struct ClassEntry {
    const char* name;
    ClassInit init;
  };

  // `classes` live for the process.
  ManagerRmcp(const char* name, unsigned flag, std::span<const ClassEntry> classes);
  norq_rmf::RMTree* getTree() override { return tree_.get(); }
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** error) override;

 protected:
  // Set *error (when `error` is not null) to the manager's error for a class
  // whose control point could not be made (`why`), or that is not listed.
  virtual void classFailed(const char* className, const char* why, cu_error_t** error) = 0;
  virtual void classUnknown(const char* className, cu_error_t** error) = 0;

 private:
  std::span<const ClassEntry> classes_;
  std::unique_ptr<norq_rmf::RMTree> tree_;
};

// The ClassInit of a class control point made as Rccp(className, type, rmcp).
template <class Rccp>
norq_rmf2v::RMRccp* make_rccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp) {
  return new Rccp(className, type, rmcp);
}

}  // namespace rmcommon
