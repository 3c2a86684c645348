/*
 * Makes the schedule and both converters at construction and remembers which of them succeeded, so
 * a failure there leaves the object in place without that part. Teardown goes through cleanup(),
 * which takes the schedule away from other threads and destroys it before the base cleans up.
 * Class creation adds tracing and error objects around the base's table lookup. Scope changes
 * arrive through asyncError, which stores the new value first and then has the matching host
 * resource report it.
 */
#include "sysgauged/daemon/sysgauge_rmcp.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "sysgauged/daemon/sg_messages.h"
#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge {

namespace {
constexpr int kActiveMgtScopes = 52;  // the host resource's dynamic attribute
}

SysgaugeRmcp::SysgaugeRmcp(const char* rmName, std::span<const norq_rmf2v::RMClassEntry> classes)
    : RMClassTableRmcp(rmName, classes) {
  trace_info(10, "SysgaugeRmcp: constructing %s", rmName);
  // A failed schedule does not stop the construction: getSchedule() then returns null from the
  // start, so its callers must check.
  try {
    schedule_ = std::make_unique<norq_rmf2v::RMSchedule>();
  } catch (const std::exception& e) {
    trace_error(11, "SysgaugeRmcp: schedule cannot be made: %s", e.what());
    schedule_.reset();
  }
  // Must come before nl_langinfo, which otherwise names the code set of the "C" locale and not
  // that of the environment.
  std::setlocale(LC_ALL, "");
  const char* codeSet = nl_langinfo(CODESET);
  int rc = cu_iconv_open_1(codeSet, CU_ICONV_TO_UTF8 | CU_ICONV_NUL_TERMINATED, &sysToUtf8Conv_);
  // The flag, not the handle's value, tells convert() and the destructor whether the converter may
  // be used or closed.
  sysToUtf8Open_ = rc == 0;
  trace_info(12, "SysgaugeRmcp: converter %s to UTF-8: %d", codeSet ? codeSet : "?", rc);
  rc = cu_iconv_open_1(codeSet, CU_ICONV_FROM_UTF8 | CU_ICONV_NUL_TERMINATED, &utf8ToSysConv_);
  utf8ToSysOpen_ = rc == 0;
  trace_info(12, "SysgaugeRmcp: converter UTF-8 to %s: %d", codeSet ? codeSet : "?", rc);
}

SysgaugeRmcp::~SysgaugeRmcp() {
  trace_info(13, "SysgaugeRmcp: destroying");
  // Runs while both converters are still open, so class teardown can still convert text.
  cleanup();
  if (sysToUtf8Open_) cu_iconv_close_1(sysToUtf8Conv_);
  if (utf8ToSysOpen_) cu_iconv_close_1(utf8ToSysConv_);
  trace_info(14, "SysgaugeRmcp: destroyed");
}

void SysgaugeRmcp::cleanup() {
  if (cleaned_) return;
  cleaned_ = true;
  // Timed operations first: none runs while the classes go, and the classes
  // then find no queue to remove their operations from.
  stopping_ = true;
  std::unique_ptr<norq_rmf2v::RMSchedule> s;
  {
    // Only the move is done under the mutex. The destruction at s.reset() runs without it, so a
    // thread calling getSchedule() meanwhile gets null instead of waiting.
    std::lock_guard<std::mutex> lock(schedule_mu_);
    s = std::move(schedule_);
  }
  s.reset();
  norq_rmf2v::RMRmcp::cleanup();
}

// Ownership stays with this object; the lock covers just the read of the pointer.
norq_rmf2v::RMSchedule* SysgaugeRmcp::getSchedule() {
  std::lock_guard<std::mutex> lock(schedule_mu_);
  return schedule_.get();
}

norq_rmf2v::RMRccp* SysgaugeRmcp::createRCCP(const char* className, cu_error_t** err) {
  trace_info(20, "createRCCP: %s", className ? className : "(none)");
  norq_rmf2v::RMRccp* c = RMClassTableRmcp::createRCCP(className, err);
  if (c) trace_info(21, "createRCCP: %s built", className);
  return c;
}

cu_error_t* SysgaugeRmcp::classFailed(const char* className, const char* why) {
  trace_error(22, "createRCCP: %s cannot be built: %s", className, why);
  return make_error(kErrClassInit, kMsgClassInit, className);
}

cu_error_t* SysgaugeRmcp::classUnknown(const char* className) {
  trace_info(23, "createRCCP: %s is not served here", className);
  return make_error(kErrClassUnknown, kMsgClassUnknown, className);
}

void SysgaugeRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* err) {
  trace_error(30, "asyncError: level %d code 0x%x", static_cast<int>(level), code);
  if (level == RM_ASYNC_ERROR_SEVERE) {
    trace_error(31, "asyncError: a severe error from the framework; ending");
    RMClassTableRmcp::asyncError(level, code, err);
  }
  if (level != RM_ASYNC_INFORMATION || code < 0x1000 || code > 0x1007) return;
  // The low three bits are the scopes: code 0x1005 stores 5. They are stored before the host
  // lookup, so getActiveMgtScopes() is current even when no host class exists yet.
  activeMgtScopes_ = static_cast<std::uint32_t>(code) & 0x7;
  norq_rmf2v::RMRccp* host = findRccpByName("ZEQ.Host");
  if (!host) return;
  struct Match {
    std::uint64_t node;
    norq_rmf2v::RMRcp* found = nullptr;
  } m{getNodeId()};
  // The resource whose handle carries this node's id (the host resource). A
  // handle made outside a peer domain carries no node id at all: the one host
  // resource of this manager is then this node's.
  host->enumerateRcps(
      [](void* token, norq_rmf2v::RMRcp* rcp, int) -> int {
        auto* mm = static_cast<Match*>(token);
        const kz_resource_handle_t* h = rcp->getResourceHandle();
        // id2 is the high half: id2 = 1 with id1 = 2 gives 0x100000002.
        std::uint64_t id = (static_cast<std::uint64_t>(h->id2) << 32) | h->id1;
        // The ids are compared just for handles with bit 0x4000 set; without it the first resource
        // enumerated is taken. 1 passes over a resource, 0 marks the one found.
        if ((h->header & 0x4000) && id != mm->node) return 1;
        mm->found = rcp;
        return 0;
      },
      &m);
  if (!m.found) return;
  rm_attribute_id_t ids[] = {kActiveMgtScopes};
  // A failed report is traced and goes no further; the stored scopes keep their new value.
  try {
    m.found->reportDynAttributeValues(ids, 1, nullptr);
  } catch (const std::exception& e) {
    trace_error(32, "asyncError: ActiveMgtScopes not reported: %s", e.what());
  }
}

// A null text is converted as an empty one. When the conversion fails, a partial result is freed
// and *out is null again, so the caller has something to free only after 0.
int SysgaugeRmcp::convert(cu_iconv_t conv, bool open, const char* text, char** out) {
  if (!open) return 17;
  *out = nullptr;
  std::size_t inLength = 0, outLength = 0;
  int rc = cu_iconv_str_1(conv, 0, text ? text : "", &inLength, out, &outLength);
  if (rc != 0) {
    trace_error(40, "code-set conversion failed: %d", rc);
    std::free(*out);
    *out = nullptr;
  }
  return rc;
}

int SysgaugeRmcp::convUtf8ToSys(const char* text, char** out) { return convert(utf8ToSysConv_, utf8ToSysOpen_, text, out); }
int SysgaugeRmcp::convSysToUtf8(const char* text, char** out) { return convert(sysToUtf8Conv_, sysToUtf8Open_, text, out); }

}  // namespace sysgauge
