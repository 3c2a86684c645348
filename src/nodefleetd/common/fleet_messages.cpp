/*
 * Turns message numbers into texts and carries errors and notices to the trace and the cluster
 * log. A packaged error takes one path: it is built, recorded in the trace, sent to the log and
 * handed back to the caller. The two destinations are set separately, and the error path skips
 * whichever is absent, so reporting an error does not depend on both being there. Information
 * records are written only while info_on() holds, and the time helpers at the end stand apart from
 * all this.
 */
#include "nodefleetd/common/fleet_messages.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/kz_tr/tr.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_messages.h"

namespace nodefleet {

namespace {

// Indexed by table number; entry 0 is never used.
const char* const kTexts[kMsgCount] = {
    "Reserved: DO NOT USE!",                                                            // 0
    "2655-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",  // 1
    "2655-002 Attribute %1$s appears in request more than once.\n",                     // 2
    "2655-003 Class name %1$s is not recognized by this resource manager.\n",           // 3
    "2655-004 Could not initialize control point for class %1$s.\n",                    // 4
    "2655-005 Attribute \"%1$s\" must be specified when defining a new resource.\n",    // 5
    "2655-006 A node with the hostname %1$s already exists.\n",                         // 6
    "Reserved: DO NOT USE!",                                                            // 7
    "2655-008 An error occurred during a rollback operation when recovering from a previous error. There will "
    "be data inconsistency problem. The error log entries prior to this entry can be used diagnose the "
    "problem.\n",                                                  // 8
    "Reserved: DO NOT USE!",                                       // 9
    "Reserved: DO NOT USE!",                                       // 10
    "Reserved: DO NOT USE!",                                       // 11
    "Reserved: DO NOT USE!",                                       // 12
    "2655-013 A node group with name %1$s already exists.\n",      // 13
    "2655-014 ValidateNodes attribute value should be 1 or 0.\n",  // 14
    "2655-015  Duplicate member names in list.\n",                 // 15
    "2655-016  The select string specified for the node group could not be validated. Please check the select "
    "string syntax.\n",                                                                                   // 16
    "2655-017  Both MemberList and SelectStr attributes cannot be specified for the same node group.\n",  // 17
    "Reserved: DO NOT USE!",                                                                              // 18
    "2655-019  The node group cannot be removed because it is a member of another node group.\n",         // 19
    "Reserved: DO NOT USE!",                                                                              // 20
    "Reserved: DO NOT USE!",                                                                              // 21
    "2655-022  The member name %1$s specified as part of the MemberList is not a valid node.\n",          // 22
    "2655-023  The node group %1$s cannot be added as a  member of the node group because it leads to cyclic "
    "dependency between the node groups.\n",  // 23
    "2655-024  The ValidateNodes attribute is not set for node group %1$s, so it cannot be added as a member "
    "of the node group for which the ValidateNodes attribute is set.\n",  // 24
    "2655-025  Unexpected Error in method %1$s.\n",                       // 25
    "2655-026  MemberList attribute cannot be specified for the node group because the SelectStr attribute is "
    "set.\n",  // 26
    "2655-027  SelectStr attributes cannot be specified for the node group because the MemberList attribute is "
    "set.\n",                                                                    // 27
    "2655-028  Incorrect number of fields in input to action %1$s.\n",           // 28
    "2655-029  Incorrect datatype for the elements in input to action %1$s.\n",  // 29
    "2655-030  At least one of the member names in input list already exists in the node group current member "
    "list.\n",                                                                                // 30
    "Reserved: DO NOT USE!",                                                                  // 31
    "2655-032 A node with the specified node identifier exists in the management domain.\n",  // 32
    "2655-033 Unable to select the node resource to be updated because there are two node resources, one "
    "matching the hostname and the other matching the specified node identifier.\n",                        // 33
    "Reserved: DO NOT USE!",                                                                                // 34
    "2655-035 Hostname attribute value specified for the node is not valid.\n",                             // 35
    "2655-036 An error occurred when updating the distributed domain information in the TAV subsystem.\n",  // 36
    "Reserved: DO NOT USE!",                                                                                // 37
    "2655-038 An error occurred when verifying the validity of the request from the node.\n",               // 38
    "Reserved: DO NOT USE!",                                                                                // 39
    "2655-040 An error occurred when storing the public key of the node %1$s to the trusted host list file on "
    "the management server.\n",                                                                          // 40
    "2655-041 An error occurred when retrieving the public key of the management server.\n",             // 41
    "2655-042 An error occurred when preparing the response.\n",                                         // 42
    "2655-043 The management server is not authorized to accept the manage request from node %1$s. \n",  // 43
    "2655-044 Create or Update of the node resource failed.\n",                                          // 44
    "2655-045 An error occurred when creating the message signature.\n",                                 // 45
    "2655-046 An error occurred when verifying the message signature.\n",                                // 46
    "2655-047 An error occurred when initializing the logging facility. The return code was %1$d and the error "
    "message was %2$s.\n",                                                                             // 47
    "2655-048 An error occurred when initializing the logging facility. The return code was %1$d.\n",  // 48
    "2655-049 The following error message was returned by function %1$s: %2$s.",                       // 49
    "2655-050 Invalid input to action.\n",                                                             // 50
    "Reserved: DO NOT USE!",                                                                           // 51
    "2655-052 Failed to remove ManagementServer resource entry on node %1$s.\n",                       // 52
    "2655-053 The SelectStr attribute can be specified for a node group only if the ValidateNodes attribute is "
    "set to 1.\n",                                                                                      // 53
    "2655-054 AddUnrecognizedNode attribute value should be 1 or 0.\n",                                 // 54
    "2655-055 The valid values for AllowManageRequest attribute are 0 or 1.\n",                         // 55
    "2655-056  The member name %1$s specified as part of the MemberList is not a valid node group.\n",  // 56
    "2655-057 Could not find a resource corresponding to this management server on the node.\n",        // 57
    "2655-058 The value provided to the RemoteShell attribute is not valid. Please provide a string that is "
    "not empty.\n",                                                   // 58
    "2655-059 SetupRemoteShell attribute value should be 1 or 0.\n",  // 59
    "2655-060 Unable to retrieve the hostname of the node or the management server name as known to the "
    "node.\n",                                                                                           // 60
    "Reserved: DO NOT USE!",                                                                             // 61
    "Reserved: DO NOT USE!",                                                                             // 62
    "Reserved: DO NOT USE!",                                                                             // 63
    "Reserved: DO NOT USE!",                                                                             // 64
    "2655-065 Registry Synchronization Delay value should be greater than 0 and less than 60.\n",        // 65
    "2655-066 Heartbeat frequency value should be greater than 0 and less than 900.\n",                  // 66
    "2655-067 Heartbeat sensitivity value should be greater than 1 and less than 100.\n",                // 67
    "2655-068 The valid values for the power status mode attribute are 0, 1, 2 or 3.\n",                 // 68
    "2655-069 The valid values for the highly available mode attribute are 0, 1, 2 or 3.\n",             // 69
    "2655-070 ConsoleSerialSpeed attribute must be set to a value between 1 and 230400 bps inclusive.",  // 70
    "2655-071 The management server is not authorized to accept the PeerDomain setup request from node %1$s. "
    "\n",  // 71
    "2655-072 The value provided to the RemoteCopyCmd attribute is not valid. Please provide a string that is "
    "not empty.\n",                                                                            // 72
    "2655-073 Device status frequency value should be greater than 0 and less than 900.\n",    // 73
    "2655-074 Device status sensitivity value should be greater than 1 and less than 100.\n",  // 74
    "2655-200 Bad or missing parameters to invocation of class action.\n",                     // 75
    "2655-201 Node was not authenticated - action ignored.\n",                                 // 76
    "2655-202 Unable to update TAV acl file.\n",                                               // 77
    "Reserved: DO NOT USE!",                                                                   // 78
    "2655-204 Memory allocation error while preparing action response.\n",                     // 79
    "2655-205 The value of attribute %1$s holds more than %2$d entries.\n",                    // 80
    "2655-206 The name %1$s is longer than %2$d characters.\n",                                // 81
    "Reserved: DO NOT USE!",                                                                   // 82
    "Reserved: DO NOT USE!",                                                                   // 83
    "2655-209 The trusted host list already holds a different key for %1$s; it is not replaced.\n",  // 84
    "2655-210 A signed request from frame %1$s is refused: it is stale or was seen before.\n",  // 85
    "Reserved: DO NOT USE!",                                                                   // 86
    "2655-212 The name lists and pairs of an old-form request of node %1$s are not covered by its signature and are "
    "ignored.\n",  // 87
    "2655-213 The request of node %1$s is refused: the caller is not root on that node or on this server.\n",  // 88
    "Reserved: DO NOT USE!",                                                                   // 89
    "Reserved: DO NOT USE!",                                                                   // 90
    "Reserved: DO NOT USE!",                                                                   // 91
    "Reserved: DO NOT USE!",                                                                   // 92
    "Reserved: DO NOT USE!",                                                                   // 93
    "Reserved: DO NOT USE!",                                                                   // 94
    "Reserved: DO NOT USE!",                                                                   // 95
    "Reserved: DO NOT USE!",                                                                   // 96
    "Reserved: DO NOT USE!",                                                                   // 97
    "Reserved: DO NOT USE!",                                                                   // 98
    "Reserved: DO NOT USE!",                                                                   // 99
    "Reserved: DO NOT USE!",                                                                   // 100
    "Reserved: DO NOT USE!",                                                                   // 101
    "Reserved: DO NOT USE!",                                                                   // 102
    "Reserved: DO NOT USE!",                                                                   // 103
    "Reserved: DO NOT USE!",                                                                   // 104
    "Reserved: DO NOT USE!",                                                                   // 105
    "Reserved: DO NOT USE!",                                                                   // 106
    "Reserved: DO NOT USE!",                                                                   // 107
    "Reserved: DO NOT USE!",                                                                   // 108
    "Reserved: DO NOT USE!",                                                                   // 109
    "Reserved: DO NOT USE!",                                                                   // 110
    "Reserved: DO NOT USE!",                                                                   // 111
    "2655-076 Unable to acquire lock on SetupMMPeerDomain. Lock is currently in use.\n",       // 112
    "Reserved: DO NOT USE!",                                                                   // 113
};

// A text's position in kTexts is its message number, so inserting or removing an entry in the
// middle renumbers all that follow. The printed code is separate: number 75 prints 2655-200 and
// number 112 prints 2655-076. Placeholders such as %1$s and %2$d fix the order and type of the
// inserts, so changing one means changing the calls that use that message.
const kz_msg_table_t kTable = {kCatalog, kSet, kMsgCount, kTexts, "Bad message id for message set NodeFleet_set"};

// Defined after kTable because it is built from it, and objects in one source file are initialised
// in the order they are defined. It also holds the trace component that set_trace installs.
norq_rmf::RMMessages g_messages{kTable, __FILE__, __LINE__};
// Atomic so that the log can be set or cleared while other threads report. Only the pointer is
// protected: the log object has to outlive a report that has already loaded it.
std::atomic<ClusterLog*> g_log{nullptr};

// Message 49 naming `function` and the error's text, when it has one.
void log_function_error(const char* function, const cu_error_t* error) {
  // Loaded once into a local, so that a clearing by another thread between the test and the call
  // cannot turn it into null.
  ClusterLog* log = g_log.load();
  if (!log || !error) return;
  char* msg = nullptr;
  // An error whose text cannot be had leaves no record in the log at all, rather than one with an
  // empty message.
  if (cu_get_errmsg_1(error, &msg) != 0 || !msg) return;
  // The order follows the placeholders of message 49. Function "getAttributeValues" and text "no
  // row" come out as: The following error message was returned by function getAttributeValues: no
  // row.
  const char* inserts[2] = {function ? function : "", msg};
  log->recordTexts(kMsgFunctionError, text(kMsgFunctionError), inserts, 2);
  // Released only after the record is written, because inserts points at this text.
  cu_rel_errmsg_1(msg);
}

// The trace record of an error, record id -1 as every packaged error's.
void record_error(const char* function, const cu_error_t* e) {
  norq_base::CTraceComponent* t = g_messages.trace();
  // A null error is skipped, so callers can pass on whatever the packaging step left. The file and
  // line recorded are those of this statement for every error; the function name is what tells the
  // origin.
  if (t && e) t->recordError(0, 1, -1, function, __FILE__, __LINE__, e);
}

}  // namespace

const kz_msg_table_t& messages() { return kTable; }
// Zero, negative numbers and numbers from kMsgCount up get the bad-id text instead of an index
// outside the table, so a wrong number still yields something to print.
const char* text(int msg) { return msg >= 1 && msg < kMsgCount ? g_messages.text(msg) : kTable.bad_id; }

// Only the pointer is stored and nothing here deletes the log, so the caller keeps ownership and
// clears the pointer before destroying the object. Null is a valid value: each report here tests
// the pointer it loaded.
void set_cluster_log(ClusterLog* log) { g_log = log; }
ClusterLog* cluster_log() { return g_log.load(); }

void set_trace(norq_base::CTraceComponent* component) { g_messages.setTrace(component); }
norq_base::CTraceComponent* trace() { return g_messages.trace(); }
// A missing trace component counts as information being off. The information functions below rely
// on this: they use trace() without a null test of their own, so info_on() has to be asked first.
bool info_on() {
  norq_base::CTraceComponent* t = g_messages.trace();
  // Any level above 0 is enough: 0 gives false, 1 and higher give true.
  return t && t->getLevel(1) > 0;
}

void nodefleetinfo_trace(const char* fmt, ...) {
  // Leaves before the argument list is touched, so with information off the formatting costs
  // nothing. The caller's arguments have still been evaluated by then.
  if (!info_on()) return;
  va_list ap;
  va_start(ap, fmt);
  // Takes the list form because the arguments arrive here as a va_list; fmt and the arguments must
  // agree as for printf.
  tr_record_vfmt_string_1(g_messages.trace()->getId(), -1, fmt, ap);
  va_end(ap);
}

// Unlike the information functions this one does not ask info_on(), so an error goes to the trace
// object whatever the information level is.
void trace_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(0, 1, "", fmt, ap);
  va_end(ap);
}

// Records the bare id, without text or values, and does nothing while information is off.
void trace_record(int id) {
  if (info_on()) g_messages.trace()->recordId(1, 1, id);
}

// Records one number in decimal under the id: id 300 with value -5 stores the text "-5" under 300.
void trace_record_value(int id, std::int32_t value) {
  if (info_on()) g_messages.trace()->recordString(1, 1, id, "%d", value);
}

// Gives other sources access to the file-local record_error. It writes to the trace only, so it
// suits an error that should not appear in the cluster log as well.
void trace_record_error(const char* function, const cu_error_t* error) { record_error(function, error); }

// Packages one of the manager's own messages as an error, then traces it and logs it under its own
// number. The log record does not depend on the packaging having produced an error. The caller
// starts and ends inserts, which must match the placeholders of msg.
cu_error_t* vpkg_error(int errorId, int msg, const char* function, const char* ffdcId, va_list inserts) {
  va_list again;
  // The copy has to be made before the packaging call reads inserts, because a va_list that has
  // been read cannot be read again from its start. Message 80, for example, needs its name and its
  // number once for the error and once more for the log.
  va_copy(again, inserts);
  // Starts as null so that, if packaging sets nothing, record_error skips it and the caller
  // receives null instead of an undefined pointer.
  cu_error_t* e = nullptr;
  cu_vpkg_error_1(&e, errorId, ffdcId, kCatalog, kSet, msg, text(msg), inserts);
  // Comes before the log call, so the trace already holds the error when the log record is
  // written.
  record_error(function, e);
  // The log gets the message number and inserts themselves, not the finished error, so this record
  // is not wrapped in message 49 as a common error is.
  if (ClusterLog* log = g_log.load()) log->recordV(msg, text(msg), again);
  // Ends only the copy made here; the language requires one va_end for each va_copy, and pkg_error
  // ends the original.
  va_end(again);
  return e;
}

// The inserts follow ffdcId in the order of the placeholders. kMsgLogInit, for instance, takes the
// return code as %1$d and then the error text as %2$s. A wrong type or a missing insert is
// undefined behaviour when the list is read. ffdcId may be null, as callers here pass it.
cu_error_t* pkg_error(int errorId, int msg, const char* function, const char* ffdcId, ...) {
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* e = vpkg_error(errorId, msg, function, ffdcId, ap);
  va_end(ap);
  return e;
}

// Packages one of the framework's common errors, which has no number in kTexts. That is why the
// log gets it through message 49, with the function name and the error's finished text as inserts.
// The third argument is accepted but not used. Tracing and logging are done here, so a caller that
// also passed the result to nodefleetlog_error would log it twice.
cu_error_t* pkg_common_error(int errorId, const char* function, const char*) {
  cu_error_t* e = norq_rmf::RMPkgCommonError(errorId, function);
  record_error(function, e);
  log_function_error(function, e);
  return e;
}

// Logs an error that was made elsewhere, such as an exception that ResourceAttrs::get has mapped
// to an error. It adds no trace record, and does nothing when the log or the error is null.
void nodefleetlog_error(const char* function, const cu_error_t* error) { log_function_error(function, error); }

// Logs a message without creating an error or a trace record. The function name only marks where
// the inserts begin and is not one of them, so %1$ stands for the first argument after it.
void nodefleetlog_info(int msg, const char* function, ...) {
  ClusterLog* log = g_log.load();
  // Without a log there is nowhere for the notice to go, so it is dropped before the inserts are
  // opened.
  if (!log) return;
  va_list ap;
  va_start(ap, function);
  log->recordV(msg, text(msg), ap);
  va_end(ap);
}

// Reads the wall clock, so the result jumps when the system time is changed.
void getCurrentTime(timespec* now) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  now->tv_sec = tv.tv_sec;
  // Microseconds become nanoseconds: 250000 gives 250000000. The largest value, 999999, gives
  // 999999000, which stays under one second as a timespec requires.
  now->tv_nsec = tv.tv_usec * 1000;
}

// Returns a point in time, not a duration, for waits that take an absolute deadline on the wall
// clock.
timespec seconds_from_now(unsigned seconds) {
  timespec t{};
  getCurrentTime(&t);
  // Whole seconds leave tv_nsec alone, so no carry is needed: 30 seconds from 100.25 is 130.25,
  // and 0 gives the present time.
  t.tv_sec += seconds;
  return t;
}

}  // namespace nodefleet
