/*
 * Holds the manager's message texts and puts the tracing and error helpers of the other sources on
 * top of one shared RMMessages object. That object is built from the text table and is given its
 * trace component through set_trace. The variadic functions only gather their arguments and pass
 * them on as a va_list.
 */
#include "volmond/messages/volmon_messages.h"

#include "platform/norq_rmf/rm_messages.h"

namespace volmon {

namespace {

// A message's number is its index here, so order matters: the reserved entry takes index 0, which
// puts 2637-000 at index 1 and 2637-008 at index 9. Inserting a text in the middle would shift the
// later ones away from their constants. Too many entries do not compile, while too few leave null
// pointers at the end.
const char* const kTexts[kMsgCount] = {
    "Reserved: DO NOT USE!",
    "2637-000 Attribute identifier is not valid.\n",
    "2637-001 Error from registry call %s, rc=%d.\n",
    "2637-002 Attribute \"%s\" cannot be specified as part of the definition of a new resource but is otherwise valid.\n",
    "2637-003 Resource handle specified does not exist.\n",
    "2637-004 Error %1$d returned from registry function %2$s.\n",
    "2637-005 Attribute \"%1$s\" is read-only and cannot be set.\n",
    "2637-006 Attribute \"%1$s\" appears in request more than once.\n",
    "2637-007 The value specified for attribute \"%1$s\" has the wrong data type.\n",
    "2637-008 Resource class name \"%1$s\" is not recognized by this resource manager.\n",
    "2637-009 The control point for resource class \"%1$s\" cannot not be initialized.\n",
    "2637-010 The control point for the target resource cannot not be initialized.\n",
    "2637-011 An unexpected exception %1$s was caught with error code %2$d.\n",
    "2637-012 An unexpected exception %1$s was caught.\n",
    "2637-013 Attribute \"%1$s\" must be specified when a new resource is defined.\n",
    "2637-014 The values for the NodeList attribute must be less than or equal to 4096.\n",
    "2637-015 The value for the ManualMode attribute must be 0 or 1.\n",
    "2637-016 Action identifier %1$d is invalid for class \"%2$s\".\n",
    "2637-017 No such file or directory.\n",
    "2637-018 Resource busy.\n",
    "2637-019 Not a Directory.\n",
    "2637-020 Invalid argument.\n",
    "2637-021 Read only file system.\n",
    "2637-022 A file system can not be forced to offline state.\n",
    "2637-023 The mount option \"%1$s\" is not allowed.\n",
};

const kz_msg_table_t kTable = {kCatalog, kSet, kMsgCount, kTexts, "Bad message id for message set Volmon_set"};

// Must stay below kTable: objects of one source file are initialised in the order they are
// written.
norq_rmf::RMMessages g_messages{kTable, __FILE__, __LINE__};

}  // namespace

// The catalog source generator reads this same table, so the catalog it writes and the built-in
// texts share one origin.
const kz_msg_table_t& messages() { return kTable; }
const char* text(int msg) { return g_messages.text(msg); }

void set_trace(norq_base::CTraceComponent* component) { g_messages.setTrace(component); }
norq_base::CTraceComponent* trace() { return g_messages.trace(); }

// Category 0 at level 1 is "Errors" in the manager's category table; trace_info uses category 1,
// "Info", and lets the caller choose the level.
void trace_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(0, 1, "", fmt, ap);
  va_end(ap);
}

void trace_info(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(1, level, "", fmt, ap);
  va_end(ap);
}

// The arguments after `function` fill the placeholders of the text `msg`, so their number, order
// and types must fit it; the compiler does not check this.
cu_error_t* pkg_error(int errorId, int msg, const char* function, ...) {
  va_list ap;
  va_start(ap, function);
  cu_error_t* e = g_messages.vpkgError(errorId, msg, function, ap);
  va_end(ap);
  return e;
}

void trace_err(const char* function, const cu_error_t* e) { g_messages.record(function, e); }

cu_error_t* pkg_common_error(int errorId, const char* function) { return g_messages.pkgCommonError(errorId, function); }

}  // namespace volmon
