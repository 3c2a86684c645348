// The partition command manager's messages, errors and trace. Texts are the
// built-in defaults of catalog "ZEQ.PartitionOp.cat", set 1 (texts without
// numbers). The trace component "POPD" is made by main (set_trace); the
// trace lines carry the prefixes "TRC_: ", "_DBG:\t", "WARNING: " and
// "ERROR: ", and an error line is followed by the thread's current error
// message; each line is cut to 2096 bytes. Without a component (unit tests)
// nothing is traced. Any thread.
#pragma once

#include <atomic>
#include <cstdarg>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/kz_types.h"
#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_error_ref.h"

namespace partop {

inline constexpr const char* kCatalog = "ZEQ.PartitionOp.cat";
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
  kMsgNodeNumber = 15,
  kMsgManualMode = 16,
  kMsgActionId = 17,
  kMsgCount = 18,
};

enum : int {
  kErrBadValue = 0x18000,
  kErrClassInit = 0x18001,
  kErrRepeated = 0x18004,
  kErrNotSettable = 0x10005,
  kErrNoAttribute = 0x10006,
  kErrClassUnknown = 0x10007,
  kErrNoSuchAction = 0x1000e,
};

const kz_msg_table_t& messages();
const char* text(int msg);

void set_trace(norq_base::CTraceComponent* component);
norq_base::CTraceComponent* trace();
// The process-wide debug switch (the "Debug" argument, RemoteCommand 3).
extern std::atomic<int> cmdDEBUG;

void __VTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void __VDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void __VWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void __VError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Records "\tRsrcHandle=<id1 id2 id3 id4>" (hexadecimal) of a handle.
void PrintRHandle(const kz_resource_handle_t* handle);

cu_error_t* pkg_error(int errorId, int msg, const char* function, ...);
cu_error_t* pkg_common_error(int errorId, const char* function);

// Releases an error at the end of a scope.
using ErrorRef = norq_rmf::RMErrorRef;

}  // namespace partop
