// Errors of the resource-manager framework: the common errors every manager
// uses (numbers and texts), the framework's exceptions, and the mappings
// between exceptions, error objects and the monitoring daemon's response
// errors. Any thread.
//
// Common errors are in the framework's catalog "kzrmf.cat", set 1; their
// message numbers are given by rm_get_common_error. Their texts take no
// inserts, so RMPkgCommonError reads none.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_exception.h"

// Common error numbers.
enum : int {
  RM_CERR_NO_MEMORY = 0x10001,
  RM_CERR_INTERNAL = 0x10002,
  RM_CERR_NOT_SETTABLE = 0x10005,
  RM_CERR_NO_ATTRIBUTE = 0x10006,
  RM_CERR_CLASS_UNKNOWN = 0x10007,
  RM_CERR_NO_RESOURCE = 0x10008,
  RM_CERR_NOT_MONITORED = 0x1000a,
  RM_CERR_NOT_UNDEFINABLE = 0x1000d,
  RM_CERR_NO_ACTION = 0x1000e,
  RM_CERR_BAD_VALUE = 0x1000f,
  RM_CERR_NOT_SUPPORTED = 0x10010,
  RM_CERR_WRONG_TYPE = 0x10014,
  RM_CERR_WRONG_VARIETY = 0x10015,
  RM_CERR_REQUIRED_MISSING = 0x10016,
  RM_CERR_INVALID_FOR_DEFINE = 0x10017,
  RM_CERR_NOT_ANSWERED = 0x10018,
  RM_CERR_BAD_SELECTION = 0x10019,
  RM_CERR_NOT_PROCESSED = 0x18026,
  RM_CERR_ON_OTHER_NODE = 0x20002,
};

#define RM_CATALOG "kzrmf.cat"

struct rm_common_error_t {
  int number;
  const char* catalog;
  int set;
  int msgnum;
  const char* text;
};
// The catalog, set, number and text of a common error (a generic entry for a
// number the framework does not know).
const rm_common_error_t* rm_get_common_error(int number);

namespace norq_rmf {

// Builds a new error object (the caller releases it) for a common error;
// `function` is recorded as the first-failure id text. Further arguments are
// not read (kept for callers that pass the operation's details).
cu_error_t* RMPkgCommonError(int number, const char* function, ...);

// A failed system or library call: "operation" failed with `code`.
class RMOperError : public norq_base::CErrorException {
 public:
  RMOperError(const char* function, int line, const char* file, const char* operation, int code);
};
// An inconsistency inside a manager; `msgNum` is the manager's message number.
class RMInternalError : public norq_base::CErrorException {
 public:
  RMInternalError(const char* function, int line, const char* file, int msgNum = 0);
};
// The trace component cannot be made.
class RMNoTrace : public norq_base::CErrorException {
 public:
  RMNoTrace(const char* function, int line, const char* file);
};
// openServerTable on a table that does not exist.
class RMNoTable : public norq_base::CErrorException {
 public:
  RMNoTable(const char* function, int line, const char* file, const char* table);
};
// A manager's session with the monitoring daemon cannot start (`why`: the
// cause, such as another instance holding the lock file); `code` the errno.
class RMSessionError : public norq_base::CErrorException {
 public:
  RMSessionError(const char* function, int line, const char* file, const char* manager, const char* why, int code);
};
// A common error as an exception.
class RMCommonError : public norq_base::CErrorException {
 public:
  RMCommonError(const char* function, int line, const char* file, int number);
};

// An error object for any caught exception (the caller releases it):
// CErrorException gives a copy of its error, std::bad_alloc the common
// no-memory error, anything else the internal error with its text.
cu_error_t* RMMapExceptionToError(const std::exception& e);
cu_error_t* RMMapExceptionToError(std::exception_ptr e);
// Throws the calling thread's current error (set by a library) as an
// RMOperError of `operation` when `rc` is not 0.
void RMMapErrorToException(const char* function, const char* operation, int rc);

// Normalising error numbers: a row maps [lo, hi] of an error id to `mapped`.
struct RMErrorMapTable {
  int lo, hi;
  int mapped;
};
extern const RMErrorMapTable RMErrorMapTable_default[];
extern const unsigned RMErrorMapCount;
// Replaces (*err)'s id by the first matching row's; returns the mapped id
// (rc when *err is null: then a common error for rc is made when a row matches).
int RMMapError(int rc, cu_error_t** err, const RMErrorMapTable* table, unsigned count);

// A monitoring-daemon response error, as the client library reports it.
struct RMRspError {
  int errnum;          // mc_errnum
  const char* msg;     // formatted text or null
  const char* catalog;
  int set, msgnum;
  int component;       // daemon component id
};
struct RMRspMap {
  int compId;
  int loMsgId, hiMsgId;
  const char* catalog;
  int set;
};
extern const RMRspMap RMRspMap_default[];
extern const unsigned RMRspMapSize;
// The error object for a response error: a matching row keeps its catalog and
// set; with no match and createIfNoMatch, a generic error with the text; else null.
cu_error_t* RMMapRspToError(const RMRspError& rsp, const RMRspMap* map, unsigned size, int createIfNoMatch);

}  // namespace norq_rmf
