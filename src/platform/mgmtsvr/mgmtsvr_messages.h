// The messages of the managed node's side of its management servers (catalog
// "ZEQ.MgmtSvr.cat", set 1, indexed by message number) and the packaging of
// its errors. Each message an administrator meets says what to do about it:
// which host, which key, which command. The trace component "_MSV" is made by
// main (set_trace). Any thread.
#pragma once

#include <string>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_error_ref.h"

namespace mgmtsvr {

inline constexpr const char* kCatalog = "ZEQ.MgmtSvr.cat";
inline constexpr int kSet = 1;

enum Msg {
  kMsgClassUnknown = 1,
  kMsgClassInit = 2,
  kMsgNotAtDefine = 3,
  kMsgRequired = 4,
  kMsgBadHostname = 5,
  kMsgRootOnly = 6,
  kMsgServerDefined = 7,
  kMsgNoServerAddress = 8,
  kMsgNoIdentity = 9,
  kMsgUnreachable = 10,
  kMsgNotTrusted = 11,
  kMsgSession = 12,
  kMsgRefused = 13,
  kMsgNotAllowed = 14,
  kMsgBadAnswer = 15,
  kMsgKeyDiffers = 16,
  kMsgKeyStore = 17,
  kMsgTable = 18,
  kMsgAcl = 19,
  kMsgNoSuchHandle = 20,
  kMsgNotManager = 21,
  kMsgAclDenied = 22,
  kMsgNoAnswer = 23,
  kMsgUnderWay = 24,
  kMsgCount = 25,
};

// Error ids of the packaged errors.
enum : int {
  kErrBadValue = 0x18000,
  kErrClassInit = 0x18001,
  kErrRequired = 0x18006,
  kErrRefused = 0x10b,
  kErrClassUnknown = 0x10007,
  kErrNoSuchHandle = 0x10008,
};

const kz_msg_table_t& messages();
const char* text(int msg);

void set_trace(norq_base::CTraceComponent* component);
norq_base::CTraceComponent* trace();
// Category 0 "Errors", 1 "Info".
void trace_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A new error (the caller releases it) of message `msg` with the inserts that
// follow, recorded in the trace under `function`.
cu_error_t* pkg_error(int errorId, int msg, const char* function, ...);

using ErrorRef = norq_rmf::RMErrorRef;

// The text of the calling thread's error (a failed library call): without its
// line end and the "<code> <call>: " each layer puts before the reason;
// "no reason given" when there is none.
std::string thread_error_text();

}  // namespace mgmtsvr
