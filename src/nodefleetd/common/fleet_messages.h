// The node fleet manager's messages and the ways a failure reaches people:
// the built-in texts of catalog "ZEQ.NodeFleet.cat" (set 1, numbers 1 to 113;
// the printed "2655-" number differs from the table number from 75 on), the
// trace component "_NFD" (categories "Errors" 0 and "Info" 1, made by main),
// and the cluster log, to which every packaged error is copied.
//
// The cluster log is reached through a ClusterLog object that main installs
// (set_cluster_log); without one (unit tests, a log that cannot be opened)
// records are dropped. Every function here may run on any thread at once;
// none throws or releases an error it did not make.
#pragma once

#include <cstdarg>
#include <ctime>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_error_ref.h"

namespace nodefleet {

inline constexpr const char* kCatalog = "ZEQ.NodeFleet.cat";
inline constexpr int kSet = 1;
inline constexpr int kMsgCount = 114;  // entries 0 (reserved) to 113

// Table numbers of the messages the manager uses.
enum Msg {
  kMsgNotAtDefine = 1,
  kMsgRepeated = 2,
  kMsgClassUnknown = 3,
  kMsgClassInit = 4,
  kMsgRequired = 5,
  kMsgHostExists = 6,
  kMsgRollback = 8,
  kMsgGroupExists = 13,
  kMsgValidateNodes = 14,
  kMsgDuplicateMembers = 15,
  kMsgBadSelectStr = 16,
  kMsgListAndSelect = 17,
  kMsgGroupIsMember = 19,
  kMsgNotANode = 22,
  kMsgCyclic = 23,
  kMsgNotValidated = 24,
  kMsgUnexpected = 25,
  kMsgListWhileSelect = 26,
  kMsgSelectWhileList = 27,
  kMsgActionFieldCount = 28,
  kMsgActionFieldType = 29,
  kMsgMemberPresent = 30,
  kMsgIdExists = 32,
  kMsgTwoNodes = 33,
  kMsgBadHostname = 35,
  kMsgNodeTable = 36,
  kMsgLogInit = 47,
  kMsgLogInitNoText = 48,
  kMsgFunctionError = 49,
  kMsgBadActionInput = 50,
  kMsgMgmtSvrRemove = 52,
  kMsgSelectNeedsValidate = 53,
  kMsgAddUnrecognized = 54,
  kMsgAllowManageRequest = 55,
  kMsgNotAGroup = 56,
  kMsgNoMgmtSvrResource = 57,
  kMsgRemoteShell = 58,
  kMsgNoNodeOrServerName = 60,
  kMsgSetupRemoteShell = 59,
  kMsgRegSyncDelay = 65,
  kMsgFrequency = 66,
  kMsgSensitivity = 67,
  kMsgPowerStatusMode = 68,
  kMsgHAMode = 69,
  kMsgSerialSpeed = 70,
  kMsgRemoteCopyCmd = 72,
  kMsgDeviceFrequency = 73,
  kMsgDeviceSensitivity = 74,
  // The refusals this manager adds against less trusted input, and the
  // limits that keep a stored value whole, need texts the catalog's listed
  // numbers do not have. They take numbers of the range 80-89, which no
  // listed message uses: a number past 113 is answered with the bad-id text,
  // and a listed number would tell the client another error. Each use says
  // at its place what it guards against.
  kMsgTooMany = 80,      // "%1$s" holds more than %2$d entries
  kMsgNameTooLong = 81,  // a name longer than the manager takes
  kMsgKeyDiffers = 84,      // the trusted host list holds another key
  kMsgNotFresh = 85,        // a replayed or stale signed request
  kMsgUnsignedParts = 87,   // old-form extras that the signature does not cover
  kMsgNotTheNode = 88,
  kMsgSetupPeerDomainRefused = 71,
  kMsgPeerDomainLock = 112,
};

// Error ids of the packaged errors.
enum : int {
  kErrSelectFailed = 0x101,
  kErrGroupExists = 0x103,
  kErrValidateNodes = 0x104,
  kErrMembers = 0x105,
  kErrSelectStr = 0x106,
  kErrGroupIsMember = 0x108,
  kErrUnexpected = 0x109,
  kErrAction = 0x10a,
  kErrBadSetting = 0x10b,
  kErrTwoNodes = 0x10c,
  kErrNodeTable = 0x10d,
  kErrRefused = 267,
  kErrBadValue = 0x18000,
  kErrClassInit = 0x18001,
  kErrRepeated = 0x18004,
  kErrWrongType = 0x18005,
  kErrRequired = 0x18006,
  kErrReadOnly = 0x10005,
  kErrNoAttribute = 0x10006,
  kErrClassUnknown = 0x10007,
  kErrNoResource = 0x10008,
  kErrNoAction = 0x1000e,
  kErrWrongDataType = 0x10014,
  kErrWrongVariety = 0x10015,
};

const kz_msg_table_t& messages();
// The built-in text of table number `msg` (the bad-id text out of 1..113).
const char* text(int msg);

// The cluster log "dvx.server" as the messages see it.
class ClusterLog {
 public:
  virtual ~ClusterLog() = default;
  // One record of message `msg` with inserts typed by `defaultText`.
  virtual void recordV(int msg, const char* defaultText, va_list inserts) = 0;
  // One record of message `msg` whose inserts are the texts given.
  virtual void recordTexts(int msg, const char* defaultText, const char* const* inserts, unsigned count) = 0;
};
// Installs the log (null: none); the object outlives its use.
void set_cluster_log(ClusterLog* log);
ClusterLog* cluster_log();

void set_trace(norq_base::CTraceComponent* component);
norq_base::CTraceComponent* trace();
bool info_on();

// Debug text into the "Info" category; the format is not evaluated while it is off.
void nodefleetinfo_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A line of the "Errors" category.
void trace_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A numbered record of the "Info" category (entry and exit of an operation),
// with one 32-bit value when given.
void trace_record(int id);
void trace_record_value(int id, std::int32_t value);
// Records an error object among the trace's errors.
void trace_record_error(const char* function, const cu_error_t* error);

// A new error (the caller releases it) of table message `msg` with the inserts
// that follow: traced, and copied to the cluster log.
cu_error_t* pkg_error(int errorId, int msg, const char* function, const char* ffdcId, ...);
cu_error_t* vpkg_error(int errorId, int msg, const char* function, const char* ffdcId, va_list inserts);
// A framework common error: traced, and copied to the cluster log as message
// 49 naming `function` and the error's text.
cu_error_t* pkg_common_error(int errorId, const char* function, const char* ffdcId = nullptr);
// Copies `error` (null: nothing) to the cluster log as message 49.
void nodefleetlog_error(const char* function, const cu_error_t* error);
// An informational record of message `msg`.
void nodefleetlog_info(int msg, const char* function, ...);

// The time of day (microseconds as nanoseconds), the base of timed operations.
void getCurrentTime(timespec* now);
timespec seconds_from_now(unsigned seconds);

// Releases an error at the end of a scope.
using ErrorRef = norq_rmf::RMErrorRef;

}  // namespace nodefleet
