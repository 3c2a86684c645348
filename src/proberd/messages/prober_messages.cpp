#include "proberd/messages/prober_messages.h"

#include "platform/norq_rmf/rm_messages.h"

namespace prober {

namespace {

const char* const kTexts[kMsgCount] = {
    "Reserved: DO NOT USE!",
    "2633-000 Attribute identifier is not valid.\n",
    "2633-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2633-002 The Resource Handle specified does not exist.\n",
    "2633-003 Attribute \"%1$s\" is read-only and cannot be set.\n",
    "2633-004 Attribute \"%1$s\" appears in request more than once.\n",
    "2633-005 The value specified for attribute \"%1$s\" has the wrong data type.\n",
    "2633-006 Resource class name \"%1$s\" is not recognized by this resource manager.\n",
    "2633-007 The control point for resource class \"%1$s\" cannot be initialized.\n",
    "2633-008 Attribute \"%1$s\" must be specified when a new resource is defined.\n",
    "2633-009 Command for sensor %1$s returned exit code %2$d.\n",
    "2633-010 Sensor name cannot contain control characters.\n",
    "2633-011 Sensor name must contain at least one printable character.\n",
    "2633-012 Sensor name \"%1$s\" is already defined.\n",
    "2633-013 The sensor command is empty or contains control characters.\n",
    "2633-014 The ErrorExitValue attribute must be 1(NONE), 2(Non-Zero) or 3(Zero).\n",
    "2633-015 The sensor refresh interval must be at least 10 seconds.\n",
    "2633-016 The user name specified for running the sensor command is not valid, errno=%1$d.\n",
    "2633-017 Dynamic attribute name \"%1$s\" does not exist.\n",
    "2633-018 The value specified for dynamic attribute \"%1$s\" does not have the correct data type.\n",
    "2633-019 A value for dynamic attribute name \"%1$s\" is missing.\n",
    "2633-020 The options parameter must be specified for the UpdateValues action.\n",
    "2633-021 The ErrorExitValue attribute must be 0(NONE), 1(Non-Zero) or 2(Zero).\n",
    "2633-022 Action identifier %1$d is not valid for class \"%2$s\".\n",
    "2633-023 Input to the \"%1$s\" action is NULL, while this action requires input.\n",
    "2633-024 Input to the \"%1$s\" action has %2$d elements, while this action requires %3$d elements.\n",
    "2633-025 Data type of %1$d element(\"%2$s\") of input to the \"%3$s\" action does not  match the required type(%4$d).\n",
    "2633-026 Data type of %1$d-th element(\"%2$s\") of input to the \"%3$s\" action is pointer, but input is NULL.\n",
    ("2633-027 The empty string is not allowed for \"String\" field in action \"SetValue\" when \"FieldIndicator\" "
     "specifies to update value of \"String\".\n"),
    "2633-028 The sensor refresh interval must be at least 10 seconds or 0.\n",
    "2633-029 Only the root user may define a sensor whose command runs as user \"%1$s\" (another user's sensors run as that user).\n",
    "2633-030 The command for sensor %1$s did not end within %2$d seconds and was stopped.\n",
    "2633-031 The command for sensor %1$s wrote more than %2$d bytes of output and was stopped.\n",
    "2633-032 The command for sensor %1$s cannot run: user \"%2$s\" does not exist.\n",
    "2633-033 The command for sensor %1$s could not be started, errno=%2$d.\n",
    "2633-034 Only the root user or the user who defined sensor %1$s may change or remove it.\n",
};

const kz_msg_table_t kTable = {kCatalog, kSet, kMsgCount, kTexts, "Bad message id for message set Prober_set"};

norq_rmf::RMMessages g_messages{kTable, __FILE__, __LINE__};

}  // namespace

const kz_msg_table_t& messages() { return kTable; }
const char* text(int msg) { return g_messages.text(msg); }

void set_trace(norq_base::CTraceComponent* component) { g_messages.setTrace(component); }
norq_base::CTraceComponent* trace() { return g_messages.trace(); }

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

cu_error_t* pkg_error(int errorId, int msg, const char* function, ...) {
  va_list ap;
  va_start(ap, function);
  cu_error_t* e = g_messages.vpkgError(errorId, msg, function, ap);
  va_end(ap);
  return e;
}

cu_error_t* pkg_common_error(int errorId, const char* function) { return g_messages.pkgCommonError(errorId, function); }

}  // namespace prober
