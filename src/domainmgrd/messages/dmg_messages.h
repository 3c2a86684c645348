// The domain manager's messages, trace and packaged errors. Texts are the
// built-in defaults of catalog "ZEQ.DomainMgr.cat", set 1, messages 1 to 122
// and this system's own 124, indexed by message number; a number of 0, 123,
// 125, 126 or above takes the bad-id text with catalog and number unchanged.
//
// The trace component "_DMG" (categories 0 Errors, 1 Info, 2 Debug) is made
// by main (set_trace); without one (unit tests) nothing is traced. Any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_exception.h"
#include "platform/norq_base/c_trace_manager.h"

namespace dmg {

inline constexpr const char* kCatalog = "ZEQ.DomainMgr.cat";
inline constexpr int kSet = 1;
inline constexpr int kMsgCount = 127;  // entries 0 .. 126
inline constexpr const char* kComponent = "_DMG";

enum Msg {
  kMsgClassUnknown = 3,
  kMsgClassInit = 4,
  kMsgBadActionInput = 10,
  kMsgPortInUse = 11,
  kMsgNotOnline = 12,
  kMsgStateChangeBusy = 21,
  kMsgPingFailed = 40,
  kMsgBadListFile = 42,
  kMsgUnresolved = 43,
  kMsgPartition = 57,
  kMsgBuildMachines = 58,
  kMsgSubsystemEnds = 34,
  kMsgGoingOffline = 69,
  kMsgJoinError = 70,
  kMsgNoQuorum = 72,
  kMsgTieOwnership = 85,
  kMsgNotOperatorTie = 86,
  kMsgNotTie = 87,
  kMsgVersionTooLow = 103,
  kMsgTopologyCtrl = 104,
  kMsgGroupCtrl = 105,
  kMsgRejected = 110,
  kMsgUpdateRejected = 111,
  kMsgBadQuorumType = 116,
  kMsgNoSetQuorumState = 121,
  kMsgLoneNodeOffline = 124,
  kMsgBadDomainName = 7,
  // This system's own refusals (numbers the catalog left unused).
  kMsgNotAuthorized = 13,
  kMsgBadNameOrId = 15,
  kMsgIdInUse = 16,
};

const kz_msg_table_t& messages();
// The built-in text of `msg` (the bad-id text out of range). Never null.
const char* text(int msg);

void set_trace(norq_base::CTraceComponent* component);
norq_base::CTraceComponent* trace();

void trace_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_info(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// 1 when `level` is 0 or not above the Debug category's level.
int chkdbglevel(int level);
// One debug record (record id 392) when chkdbglevel(level) holds; callers that
// build costly arguments test it first. Returns 0.
int debugf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A numbered trace point: record `recordId` at the Info category's first
// level, with the text that follows when one is given.
void trace_point(int recordId);
void trace_point(int recordId, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same at the Info category's `level` (a record of frequent events).
void trace_point_at(int level, int recordId, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The same in the Errors category (its first level), or in the Debug
// category at `level`.
void trace_error_point(int recordId, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_debug_point(int level, int recordId, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Records `length` bytes of `data` as hex under trace record `recordId`.
void trace_data(int recordId, const void* data, std::size_t length);
// A numbered trace point of two data items (at the Info category's first
// level), each written as hex.
void trace_point_items(int recordId, const void* a, std::size_t aLength, const void* b, std::size_t bLength);
// Records an error object in the trace under `function`.
void trace_cu_error(const char* function, const cu_error_t* err);

// A new error (the caller releases it) of message `msgId` with the inserts that
// follow, recorded in the trace under `function`.
cu_error_t* pkg_error(int errorId, int msgId, const char* function, ...);
cu_error_t* vpkg_error(int errorId, int msgId, const char* function, va_list ap);

// The domain manager's error as an exception.
class DMGError : public norq_base::CErrorException {
 public:
  DMGError(const char* function, int line, const char* file, const cu_error_t* err)
      : norq_base::CErrorException(function, line, file, err) {}
};

// Builds the error of message `msgId` with the inserts that follow, records it
// and throws it as DMGError.
[[noreturn]] void DMGException(const char* function, unsigned line, const char* file, int errorId, int msgId, ...);
// Records `err` (the caller keeps its own) and throws a copy.
[[noreturn]] void DMGException(const char* function, unsigned line, const char* file, const cu_error_t* err);

}  // namespace dmg
