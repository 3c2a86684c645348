// The host manager's messages: the catalog "ZEQ.Sysgauge.cat", set 1, whose
// default texts are compiled in (index 0 is reserved), and the error objects
// built from them. An error carries its error id, the catalog, set 1, the
// message index, the default text and the inserts the text names.
#pragma once

#include <cstdarg>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"

namespace sysgauge {

constexpr const char* kCatalog = "ZEQ.Sysgauge.cat";
constexpr int kMessageSet = 1;

// Message indexes of cu_mesgtbl_Sysgauge_set.
enum Message {
  kMsgBadAttrId = 1,       // 2634-000 Attribute identifier is not valid.
  kMsgNotAtDefine = 2,     // 2634-002 Attribute "%1$s" cannot be specified when defining ...
  kMsgNoHandle = 3,        // 2634-003 The Resource Handle specified does not exist.
  kMsgRegistry = 4,        // 2634-004 Error %1$d returned from registry function %2$s.
  kMsgReadOnly = 5,        // 2634-005 Attribute "%1$s" is read-only and cannot be set.
  kMsgRepeated = 6,        // 2634-006 Attribute "%1$s" appears in request more than once.
  kMsgWrongType = 7,       // 2634-007 The value specified for attribute "%1$s" has the wrong data type.
  kMsgClassUnknown = 8,    // 2634-008 Resource class name "%1$s" is not recognized ...
  kMsgClassInit = 9,       // 2634-009 The control point for resource class "%1$s" cannot be initialized.
  kMsgRcpInit = 10,        // 2634-010 The control point for the target resource cannot be initialized.
  kMsgExceptionCode = 11,  // 2634-011 An unexpected exception %1$s was caught with error code %2$d.
  kMsgException = 12,      // 2634-012 An unexpected exception %1$s was caught.
  kMsgRequired = 13,       // 2634-013 Attribute "%1$s" must be specified when a new resource is defined.
  kMsgNodeList = 14,       // 2634-014 The values for the NodeList attribute must be ...
};

// Error ids.
enum ErrorId : int {
  kErrReadOnly = 0x10005,
  kErrClassUnknown = 0x10007,
  kErrNoHandle = 0x10008,
  kErrNotUndefinable = 0x1000d,
  kErrValueNotAllowed = 0x1000f,
  kErrVariety = 0x10015,
  kErrBadAttr = 0x18000,
  kErrClassInit = 0x18001,
  kErrRepeated = 0x18004,
  kErrWrongType = 0x18005,
  kErrRequired = 0x18006,
};

extern const kz_msg_table_t cu_mesgtbl_Sysgauge_set;
constexpr int kMessageCount = 17;

// The default text of index `n` (the table's bad-id text for 0 or an index
// out of range).
const char* message_text(int n);

// A new error object (the caller releases it) of `errorId` with message `n`
// and the inserts its text names. Also written to the error trace.
cu_error_t* make_error(int errorId, int n, ...);

// Releases an error object when the scope ends.
struct ErrorHolder {
  cu_error_t* e = nullptr;
  ErrorHolder() = default;
  explicit ErrorHolder(cu_error_t* x) : e(x) {}
  ~ErrorHolder() { cu_rel_error_1(e); }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  void reset(cu_error_t* x) {
    cu_rel_error_1(e);
    e = x;
  }
  cu_error_t* release() {
    cu_error_t* x = e;
    e = nullptr;
    return x;
  }
};

}  // namespace sysgauge
