#include "peergrpd/runtime/ha_assert.h"

#include <cstdlib>

#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/trace_stream.h"

// The C library's assertion failure: prints the standard message and aborts.
// Declared here because <assert.h> hides it in builds without assertions.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) noexcept;

namespace {
int num_func_called = 0;

// Returns true when this is the first entry and the report was made.
bool report(const char* assertion, const char* filename, int line_num, const char* timestamp,
            const char* sid) {
  ++num_func_called;
  if (num_func_called != 1) return false;
  if (!assertion) assertion = "";
  std::uint32_t label = GS_ASSERT_EM;
  if (_traceStream.get_ffdc_id(nullptr)) {
    // The last line already made an entry: pass that one on instead.
    peergrp_send_ffdc_and_wait(1, 100000);
    label = TraceLabel::kNoLabel;
  }
  RuntimeMakeMarkFileToDie();
  // The gate bounds the entries a client's requests cause; the daemon's own
  // stop is not one of them, and its report is the last word it leaves.
  SetErrorLineGate(nullptr);
  _traceStream << LineNumberAndFileName(timestamp, static_cast<unsigned>(line_num), filename,
                                        sid)
               << TraceLevel(TRACE_ERROR) << TraceLabel(label) << "Failed assertion: "
               << assertion << "." << endl;
  return true;
}
}  // namespace

int ha_assert_calls() { return num_func_called; }

void ha_assert(const char* assertion, const char* filename, int line_num, const char* timestamp,
               const char* sid) {
  report(assertion, filename, line_num, timestamp, sid);
  __assert_fail(assertion ? assertion : "", filename ? filename : "",
                static_cast<unsigned>(line_num),
                "void ha_assert(const char*, const char*, int, const char*, const char*)");
}

void ha_fatal_stop(const char* assertion, const char* filename, int line_num,
                   const char* timestamp, const char* sid, int exitCode) {
  if (!report(assertion, filename, line_num, timestamp, sid)) {
    // Raised while a first report was being made: end at once.
    std::_Exit(exitCode);
  }
  std::exit(exitCode);
}
