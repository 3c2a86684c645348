/*
 * Holds the default message texts and builds error objects from them, tracing each one as it is
 * made. message_text and make_error apply the same index test and fall back to the bad-id text.
 */
#include "sysgauged/daemon/sg_messages.h"

#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge {

namespace {
// The position in this array is the message index, not the number in the text: index 1 is 2634-000
// and index 2 is 2634-002. Keep the order in step with the Message enum.
const char* const kTexts[kMessageCount] = {
    "Reserved: DO NOT USE!",
    "2634-000 Attribute identifier is not valid.\n",
    "2634-002 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2634-003 The Resource Handle specified does not exist.\n",
    "2634-004 Error %1$d returned from registry function %2$s.\n",
    "2634-005 Attribute \"%1$s\" is read-only and cannot be set.\n",
    "2634-006 Attribute \"%1$s\" appears in request more than once.\n",
    "2634-007 The value specified for attribute \"%1$s\" has the wrong data type.\n",
    "2634-008 Resource class name \"%1$s\" is not recognized by this resource manager.\n",
    "2634-009 The control point for resource class \"%1$s\" cannot be initialized.\n",
    "2634-010 The control point for the target resource cannot be initialized.\n",
    "2634-011 An unexpected exception %1$s was caught with error code %2$d.\n",
    "2634-012 An unexpected exception %1$s was caught.\n",
    "2634-013 Attribute \"%1$s\" must be specified when a new resource is defined.\n",
    "2634-014 The values for the NodeList attribute must be less than or equal to 4096.\n",
    "2634-015 \n",
    "2634-016 \n",
};
const char kBadId[] = "2634-999 Message %d of the host resource manager does not exist.\n";
}  // namespace

const kz_msg_table_t cu_mesgtbl_Sysgauge_set = {kCatalog, kMessageSet, kMessageCount, kTexts, kBadId};

// Valid indexes are 1 to 16; 0 and 17 both give the bad-id text, with its %d not filled in.
const char* message_text(int n) { return n >= 1 && n < kMessageCount ? kTexts[n] : kBadId; }

cu_error_t* make_error(int errorId, int n, ...) {
  cu_error_t* e = nullptr;
  va_list ap;
  va_start(ap, n);
  if (n >= 1 && n < kMessageCount) {
    cu_vpkg_error_1(&e, errorId, "", kCatalog, kMessageSet, n, kTexts[n], ap);
  } else {
    // The caller's inserts are ignored here, and the second `n` fills the %d of the bad-id text.
    cu_pkg_error_1(&e, errorId, "", kCatalog, kMessageSet, n, kBadId, n);
  }
  va_end(ap);
  trace_error_object(1, "make_error", e);
  return e;
}

}  // namespace sysgauge
