/*
 * Reports an object whose magic number no longer matches its address, then stops the daemon. The
 * finding is traced twice, for information and as a labelled error, before the assertion ends the
 * process.
 */
#include "peergrpd/runtime/gs_top_object.h"

#include <cstdio>

#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// The destructor doesn't know its caller, so the position given is this one; the message text is
// what marks the case.
void GSTopObject::reportDeadInDestructor() const {
  reportDead("~GSTopObject", __FILE__, __LINE__);
}

void GSTopObject::reportDead(const char* msg, const char* file, int line) const {
  if (!msg) msg = "";
  // A stop follows: its report is never left out for a client's spent share.
  SetErrorLineGate(nullptr);
  char text[512];
  std::snprintf(text, sizeof text, "An object %s is being deleted twice at %s(%d).",
                classname ? classname : "", file ? file : "", line);
  _traceStream << LineNumberAndFileName(HA_BUILD_STAMP, static_cast<unsigned>(line), file,
                                        nullptr)
               << TraceLevel(TRACE_FYI) << text << " Msg=" << msg << endl;
  // The label makes this line produce an error-log entry; when ha_assert finds its id in the
  // stream, it sends that to the clients and leaves its own line unlabelled.
  _traceStream << LineNumberAndFileName(HA_BUILD_STAMP, static_cast<unsigned>(line), file,
                                        nullptr)
               << TraceLevel(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << text << " Msg=" << msg
               << endl;
  ha_assert("!\"Double deletion of an object\"", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}
