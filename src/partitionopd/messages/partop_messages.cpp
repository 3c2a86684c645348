#include "partitionopd/messages/partop_messages.h"

#include "platform/norq_rmf/rm_messages.h"

namespace partop {

std::atomic<int> cmdDEBUG{0};

namespace {

const char* const kTexts[kMsgCount] = {
    "Reserved: DO NOT USE!",
    "Attribute identifier is invalid.\n",
    "Error from registry call %s, rc=%d.\n",
    "Attribute \"%s\" cannot be specified when defining a new resource.\n",
    "Attribute handle specified does not exist.\n",
    "Error %d returned from registry function %s.\n",
    "Attribute %s is read-only and cannot be set.\n",
    "Attribute %s appears in request more than once.\n",
    "Value specified for attribute %s is wrong data type.\n",
    "Class name %s is not recognized by this resource manager.\n",
    "Could not initialize control point for class %s.\n",
    "Could not initialize control point for resource.\n",
    "Unexpected exception %s caught with error code %d.\n",
    "Unexpected exception %s caught.\n",
    "Attribute \"%s\" must be specified when defining a new resource.\n",
    "Value for NodeNumber attribute must be less than 2048.\n",
    "Value for ManualMode attribute must be 0 or 1.\n",
    "Action identifier %d is invalid for class \"%s\".\n",
};

const kz_msg_table_t kTable = {kCatalog, kSet, kMsgCount, kTexts, "Bad message id for message set PartitionOp_set"};

norq_rmf::RMMessages g_messages{kTable, __FILE__, __LINE__, 2096};

}  // namespace

const kz_msg_table_t& messages() { return kTable; }
const char* text(int msg) { return g_messages.text(msg); }
void set_trace(norq_base::CTraceComponent* component) { g_messages.setTrace(component); }
norq_base::CTraceComponent* trace() { return g_messages.trace(); }

void __VTrace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(1, 1, "TRC_: ", fmt, ap);
  va_end(ap);
}

void __VDebug(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(1, 2, "_DBG:\t", fmt, ap);
  va_end(ap);
}

void __VWarning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(0, 1, "WARNING: ", fmt, ap);
  va_end(ap);
}

void __VError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(0, 1, "ERROR: ", fmt, ap);
  va_end(ap);
  // The calling thread's current error follows.
  cu_error_t* e = nullptr;
  char* msg = nullptr;
  if (cu_get_error_1(&e) == 0 && e && e->cu_error_id && cu_get_errmsg_1(e, &msg) == 0 && msg) {
    norq_base::CTraceComponent* t = g_messages.trace();
    if (t && t->isOn(0, 1)) t->recordString(0, 1, 1, "\tErrMessage=%s\n", msg);
  }
  cu_rel_errmsg_1(msg);
  cu_rel_error_1(e);
}

namespace {
void trace_plain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_plain(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(1, 1, "", fmt, ap);
  va_end(ap);
}
}  // namespace

void PrintRHandle(const kz_resource_handle_t* h) {
  if (h) trace_plain("\tRsrcHandle=<%x %x %x %x>", h->id1, h->id2, h->id3, h->id4);
}

cu_error_t* pkg_error(int errorId, int msg, const char* function, ...) {
  va_list ap;
  va_start(ap, function);
  cu_error_t* e = g_messages.vpkgError(errorId, msg, function, ap);
  va_end(ap);
  return e;
}

cu_error_t* pkg_common_error(int errorId, const char* function) { return g_messages.pkgCommonError(errorId, function); }

}  // namespace partop
