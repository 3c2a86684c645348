/*
 * Makes class control points by looking the class name up in a table, row by row, and calling the
 * creation function of the first match. Failures leave createRCCP as error objects, never as
 * exceptions from a creation function; makeClass goes through the same path and turns the error
 * back into an exception for its caller.
 */
#include "platform/norq_rmf2v/rm_class_table.h"

#include <cstring>
#include <exception>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace norq_rmf2v {

RMClassTableRmcp::RMClassTableRmcp(const char* name, std::span<const RMClassEntry> classes)
    : RMRmcp(name, 1, nullptr, 0, 1), classes_(classes) {}

// Has to happen here, while this class's overrides are still in place; in the base destructor
// virtual calls would no longer reach them.
RMClassTableRmcp::~RMClassTableRmcp() { cleanup(); }

RMRccp* RMClassTableRmcp::createRCCP(const char* className, cu_error_t** err) {
  if (err) *err = nullptr;
  const char* name = className ? className : "";
  for (const RMClassEntry& c : classes_) {
    if (std::strcmp(c.name, name) != 0) continue;
    std::string why;
    try {
      return c.create(name, RM_OBJECT_BASIC, this);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "an exception";
    }
    rm_trace(1, "class %s cannot be made: %s", name, why.c_str());
    // The default classFailed ignores the reason, so the trace above is where it is kept unless a
    // manager overrides it.
    cu_error_t* e = classFailed(name, why.c_str());
    // The error passes to the caller when err is given; otherwise it is released here.
    if (err) *err = e;
    else cu_rel_error_1(e);
    return nullptr;
  }
  cu_error_t* e = classUnknown(name);
  if (err) *err = e;
  else cu_rel_error_1(e);
  return nullptr;
}

RMRccp* RMClassTableRmcp::makeClass(const char* className) {
  if (RMRccp* c = findRccpByName(className)) return c;
  cu_error_t* err = nullptr;
  RMRccp* c = createRCCP(className, &err);
  if (c) {
    cu_rel_error_1(err);
    return c;
  }
  if (!err) throw norq_rmf::RMOperError("RMClassTableRmcp::makeClass", __LINE__, __FILE__, className, -1);
  // x is built from err before err is released, and the release must precede the throw.
  norq_base::CErrorException x("RMClassTableRmcp::makeClass", __LINE__, __FILE__, err);
  cu_rel_error_1(err);
  throw x;
}

void RMClassTableRmcp::asyncError(rm_async_error_level level, int code, cu_error_t*) {
  rm_trace(level == RM_ASYNC_INFORMATION ? 2 : 1, "asynchronous error of %s: level %d code 0x%x",
           getResourceManagerName(), static_cast<int>(level), code);
  if (level == RM_ASYNC_ERROR_SEVERE) rm_end_process(1);
}

cu_error_t* RMClassTableRmcp::classFailed(const char*, const char*) {
  return norq_rmf::RMPkgCommonError(RM_CERR_INTERNAL, "createRCCP");
}

cu_error_t* RMClassTableRmcp::classUnknown(const char* className) {
  return norq_rmf::RMPkgCommonError(RM_CERR_CLASS_UNKNOWN, "createRCCP", className);
}

}  // namespace norq_rmf2v
