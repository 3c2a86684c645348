// The file system manager's messages and errors. Texts are the built-in
// defaults of catalog "ZEQ.Volmon.cat", set 1, indexed by message number;
// every error the manager makes is packaged with that catalog and number.
//
// The trace component "_VMD" is made by main (set_trace); every packaged error
// is also recorded there. Without a component (unit tests) nothing is traced.
// Any thread.
#pragma once

#include <cstdarg>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_error_ref.h"

namespace volmon {

inline constexpr const char* kCatalog = "ZEQ.Volmon.cat";
inline constexpr int kSet = 1;

enum Msg {
  kMsgBadAttrId = 1,
  kMsgRegistryCall = 2,
  kMsgNotAtDefine = 3,
  kMsgNoSuchHandle = 4,
  kMsgRegistryError = 5,
  kMsgReadOnly = 6,
  kMsgRepeated = 7,
  kMsgWrongType = 8,
  kMsgClassUnknown = 9,
  kMsgClassInit = 10,
  kMsgRcpInit = 11,
  kMsgExceptionCode = 12,
  kMsgException = 13,
  kMsgRequired = 14,
  kMsgNodeList = 15,
  kMsgManualMode = 16,
  kMsgActionId = 17,
  kMsgNoEnt = 18,
  kMsgBusy = 19,
  kMsgNotDir = 20,
  kMsgInvalid = 21,
  kMsgReadOnlyFs = 22,
  kMsgNoForce = 23,
  kMsgMountOption = 24,
  kMsgCount = 25,
};

// Error ids.
enum : int {
  kErrBadValue = 0x18000,
  kErrClassInit = 0x18001,
  kErrRepeated = 0x18004,
  kErrWrongType = 0x18005,
  kErrRequired = 0x18006,
  kErrNotSettable = 0x10005,
  kErrNoAttribute = 0x10006,
  kErrClassUnknown = 0x10007,
  kErrNoSuchHandle = 0x10008,
  kErrBadOption = 0x1000f,
  kErrCommonWrongType = 0x10014,
  kErrWrongVariety = 0x10015,
  kErrNoEnt = 0x130,
  kErrBusy = 0x131,
  kErrNotDir = 0x132,
  kErrInvalid = 0x133,
  kErrReadOnlyFs = 0x134,
};

const kz_msg_table_t& messages();
const char* text(int msg);

void set_trace(norq_base::CTraceComponent* component);
norq_base::CTraceComponent* trace();
// Category 0 "Errors", 1 "Info".
void trace_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_info(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_err(const char* function, const cu_error_t* e);

cu_error_t* pkg_error(int errorId, int msg, const char* function, ...);
cu_error_t* pkg_common_error(int errorId, const char* function);

// Releases an error at the end of a scope.
using ErrorRef = norq_rmf::RMErrorRef;

}  // namespace volmon
