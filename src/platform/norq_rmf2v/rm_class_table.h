// A manager's control point over its table of classes: createRCCP makes the
// class control point of a class of the table (exact, case-sensitive name)
// when the monitoring daemon first binds it, or when main asks for it with
// makeClass; a class the table lacks, or one whose creation function throws,
// is refused with the manager's error (classUnknown, classFailed; the defaults
// are the framework's common errors 0x10007 and 0x10002). The tree is the
// framework's default (RMRmcp::getTree).
//
// Threads: createRCCP runs on a request thread (or main's, through
// makeClass); asyncError on a request thread. A manager whose control point
// has members of its own calls cleanup() in its destructor, so that no
// request thread runs its overrides while they go.
#pragma once

#include <span>

#include "platform/norq_rmf2v/rm_rmcp.h"

namespace norq_rmf2v {

// One row of a manager's class table. `create` may throw.
struct RMClassEntry {
  const char* name;
  RMRccp* (*create)(const char* className, rm_object_type type, RMRmcp* rmcp);
};

// The `create` of a class control point made as Rccp(className, type, rmcp).
template <class Rccp>
RMRccp* rm_make_rccp(const char* className, rm_object_type type, RMRmcp* rmcp) {
  return new Rccp(className, type, rmcp);
}

// The `create` of a manager's own creation function, which takes its own
// control point type (the control point of the table is always one).
template <class Rmcp, RMRccp* (*Create)(const char*, rm_object_type, Rmcp*)>
RMRccp* rm_class_init(const char* className, rm_object_type type, RMRmcp* rmcp) {
  return Create(className, type, static_cast<Rmcp*>(rmcp));
}

class RMClassTableRmcp : public RMRmcp {
 public:
  // `classes` live for the process.
  RMClassTableRmcp(const char* name, std::span<const RMClassEntry> classes);
  ~RMClassTableRmcp() override;

  RMRccp* createRCCP(const char* className, cu_error_t** err) override;
  // Level 1 (severe: the daemon refused the connection) ends the process with
  // exit status 1; every level is traced.
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;

  // The class control point of `className`, made now (main's fixed order)
  // unless it exists already. Throws a CErrorException with the manager's
  // error when it cannot be made.
  RMRccp* makeClass(const char* className);

 protected:
  // New errors (the framework releases them) for a class whose control point
  // could not be made (`why`: what the creation function threw) and for one
  // that is not in the table.
  virtual cu_error_t* classFailed(const char* className, const char* why);
  virtual cu_error_t* classUnknown(const char* className);

 private:
  std::span<const RMClassEntry> classes_;
};

}  // namespace norq_rmf2v
