// The sensor manager's messages and errors. Texts are the built-in defaults
// of catalog "ZEQ.Prober.cat", set 1, indexed by message number; every error
// the manager returns is packaged with that catalog and number, so a client
// formats it in its own language when the catalog has it.
//
// The trace component "_PRD" is made by main (set_trace); every packaged error
// is also recorded there. Without a component (unit tests) nothing is traced.
// Any thread.
#pragma once

#include <cstdarg>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_error_ref.h"

namespace prober {

inline constexpr const char* kCatalog = "ZEQ.Prober.cat";
inline constexpr int kSet = 1;

enum Msg {
  kMsgBadAttrId = 1,
  kMsgNotAtDefine = 2,
  kMsgNoSuchHandle = 3,
  kMsgReadOnly = 4,
  kMsgRepeated = 5,
  kMsgWrongType = 6,
  kMsgClassUnknown = 7,
  kMsgClassInit = 8,
  kMsgRequired = 9,
  kMsgExitCode = 10,
  kMsgNameCtrl = 11,
  kMsgNameBlank = 12,
  kMsgNameDefined = 13,
  kMsgCommandBad = 14,
  kMsgUserBad = 17,
  kMsgErrorExitValue = 22,
  kMsgActionId = 23,
  kMsgActionNoInput = 24,
  kMsgActionCount = 25,
  kMsgActionType = 26,
  kMsgActionNullPointer = 27,
  kMsgActionEmptyString = 28,
  kMsgInterval = 29,
  kMsgRootOnly = 30,
  kMsgTimedOut = 31,
  kMsgOutputTooLong = 32,
  kMsgNoSuchUser = 33,
  kMsgNotStarted = 34,
  kMsgNotOwner = 35,
  kMsgCount = 36,
};

// Error ids of the packaged errors.
enum : int {
  kErrBadValue = 0x18000,
  kErrClassInit = 0x18001,
  kErrRepeated = 0x18004,
  kErrWrongType = 0x18005,
  kErrRequired = 0x18006,
  kErrReadOnly = 0x10005,
  kErrClassUnknown = 0x10007,
  kErrNoSuchHandle = 0x10008,
  kErrNoSuchAction = 0x1000e,
  kErrBadActionInput = 0x1000f,
};

const kz_msg_table_t& messages();
const char* text(int msg);

void set_trace(norq_base::CTraceComponent* component);
norq_base::CTraceComponent* trace();
// Category 0 "Errors", 1 "Info".
void trace_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_info(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A new error (the caller releases it) of message `msg` with the inserts that
// follow, recorded in the trace under `function`.
cu_error_t* pkg_error(int errorId, int msg, const char* function, ...);
// A framework common error, recorded the same way.
cu_error_t* pkg_common_error(int errorId, const char* function);

// Releases an error at the end of a scope.
using ErrorRef = norq_rmf::RMErrorRef;

}  // namespace prober
