#include "peergrpd/runtime/trace_stream.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>

#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_block.h"

TraceStream _traceStream;

namespace {
ErrorLineGate gErrorLineGate = nullptr;
}

void SetErrorLineGate(ErrorLineGate gate) { gErrorLineGate = gate; }

namespace {
constexpr std::size_t kAllowShort = 8;
constexpr std::size_t kAllowLong = 12;
constexpr std::size_t kAllowChar = 4;
constexpr std::size_t kAllowText = 80;
constexpr std::size_t kFormatBufferSize = 4106;

std::size_t gMaxBufferSize = 0;
std::uint32_t gDebugLevel = TRACE_DEBUG;
char gTraceBuf[kFormatBufferSize];

constexpr std::uint32_t kStampBits = TRACE_EMERG | TRACE_ERROR | TRACE_WEIRD | TRACE_WARNING |
                                     TRACE_FYI | TRACE_FSM;

// "Dec 16 21:08:54": ctime's text from its 5th to its 19th character.
void formatStamp(char (&out)[16]) {
  std::time_t t = static_cast<std::time_t>(DelayedJob::getCurrentTime().sec);
  char buf[32];
  if (!ctime_r(&t, buf) || std::strlen(buf) < 19) {
    std::memset(out, ' ', 15);
  } else {
    std::memcpy(out, buf + 4, 15);
  }
  out[15] = '\0';
}
}  // namespace

void TraceStream::insert(const char* text, std::size_t n, std::size_t allowance) {
  if (!outputOn) return;
  if (len_ + allowance >= kSplitLength) endLine();
  // A text longer than the buffer continues on further lines rather than
  // overrunning it; nothing of it is lost.
  for (int guard = 0; n > 0; ++guard) {
    std::size_t room = kLineCapacity - len_;
    std::size_t take = n < room ? n : room;
    std::memcpy(line_ + len_, text, take);
    len_ += take;
    text += take;
    n -= take;
    if (n == 0) break;
    std::size_t before = len_;
    endLine();
    // A line end that is already running leaves the buffer as it is; the rest
    // cannot be held, so it is dropped rather than looped over.
    if (len_ >= before || guard > 1000) break;
  }
}

TraceStream& TraceStream::put(short v) {
  char b[16];
  int n = std::snprintf(b, sizeof b, "%hd", v);
  insert(b, static_cast<std::size_t>(n), kAllowShort);
  return *this;
}

TraceStream& TraceStream::put(unsigned short v) {
  char b[16];
  int n = std::snprintf(b, sizeof b, "%hu", v);
  insert(b, static_cast<std::size_t>(n), kAllowShort);
  return *this;
}

TraceStream& TraceStream::put(int v) {
  char b[24];
  int n = std::snprintf(b, sizeof b, "%d", v);
  insert(b, static_cast<std::size_t>(n), kAllowLong);
  return *this;
}

TraceStream& TraceStream::put(unsigned int v) {
  char b[24];
  int n = std::snprintf(b, sizeof b, "%u", v);
  insert(b, static_cast<std::size_t>(n), kAllowLong);
  return *this;
}

TraceStream& TraceStream::put(long v) {
  char b[32];
  int n = std::snprintf(b, sizeof b, "%ld", v);
  insert(b, static_cast<std::size_t>(n), kAllowLong);
  return *this;
}

TraceStream& TraceStream::put(unsigned long v) {
  char b[32];
  int n = std::snprintf(b, sizeof b, "%lu", v);
  insert(b, static_cast<std::size_t>(n), kAllowLong);
  return *this;
}

TraceStream& TraceStream::put(long long v) {
  char b[32];
  int n = std::snprintf(b, sizeof b, "%lld", v);
  insert(b, static_cast<std::size_t>(n), kAllowLong);
  return *this;
}

TraceStream& TraceStream::put(unsigned long long v) {
  char b[32];
  int n = std::snprintf(b, sizeof b, "%llu", v);
  insert(b, static_cast<std::size_t>(n), kAllowLong);
  return *this;
}

TraceStream& TraceStream::put(char c) {
  insert(&c, 1, kAllowChar);
  return *this;
}

TraceStream& TraceStream::put(const char* text) {
  if (!text) text = "(null)";
  insert(text, std::strlen(text), kAllowText);
  return *this;
}

TraceStream& TraceStream::put(const void* p) {
  char b[32];
  int n = std::snprintf(b, sizeof b, "%p", p);
  insert(b, static_cast<std::size_t>(n), kAllowShort);
  return *this;
}

TraceStream& TraceStream::put(const String& s) {
  insert(s.getText(), static_cast<std::size_t>(s.getLength()), kAllowText);
  return *this;
}

TraceStream& TraceStream::put(const std::string& s) {
  insert(s.data(), s.size(), kAllowText);
  return *this;
}

void TraceStream::SetGlobalTraceLevel(TraceLevel level) {
  globalTraceLevel = TraceLevel(level.level & ~TRACE_LONGLOG);
  recomputeOutput();
}

void TraceStream::StartOPCTLOutput() {
  saveOPCTLTraceLevel = globalTraceLevel;
  if (globalTraceLevel.level & TRACE_BLOCK)
    SetGlobalTraceLevel(TraceLevel(globalTraceLevel.level & ~TRACE_BLOCK));
  outputToOPCTL = 1;
}

void TraceStream::StopOPCTLOutput() {
  outputToOPCTL = 0;
  SetGlobalTraceLevel(saveOPCTLTraceLevel);
}

bool TraceStream::get_ffdc_id(FFDCID* out) const {
  bool any = false;
  for (char c : last_ffdc_id.id)
    if (c != 0) any = true;
  if (!any) return false;
  if (out) out->set(&last_ffdc_id);
  return true;
}

void TraceStream::set_ffdc_id(const FFDCID* id) { last_ffdc_id.set(id); }

void TraceStream::printNBlanks(unsigned short n) {
  static const char kBlanks[] =
      "                                                                               ";
  std::size_t k = n < 79 ? n : 79;
  insert(kBlanks, k, kAllowText);
}

void TraceStream::ShutDown() {
  executionOver = true;
  outputOn = 0;
}

void TraceStream::endLine() {
  if (nrecursive >= 1) return;
  ++nrecursive;
  std::size_t n = len_;
  if (n > kLineCapacity) {
    // Cannot happen: insertion splits long text. Kept as the last guard.
    char detail[128];
    std::snprintf(detail, sizeof detail, "Overflowed TraceStream buffer.  Allowed[%d], have[%d].",
                  static_cast<int>(kLineCapacity), static_cast<int>(n));
    peergrp_ffdclog(kFfdcTypeError, GS_ASSERT_EM, &last_ffdc_id.id, nullptr, __FILE__,
                    HA_BUILD_STAMP, __LINE__, detail, static_cast<int>(std::strlen(detail)));
    ha_assert(detail, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  if (n > gMaxBufferSize) gMaxBufferSize = n;
  line_[n] = '\0';

  LogFiles& logs = LogFiles::Get();
  if (logs.ReopenPending()) {
    if (outputOn && !outputToOPCTL) logs.SizeChecks();
    len_ = 0;
  } else if (outputOn) {
    std::uint32_t lvl = currentTraceLevel.level;
    bool isTemplate = label.label < kNumGsFfdcTemplates;
    int type = -1;
    std::uint32_t tmpl = label.label;
    bool stamp = (lvl & kStampBits) != 0;
    if (lvl & TRACE_EMERG) {
      type = kFfdcTypeEmergency;
      if (tmpl == TraceLabel::kDefaultLabel) tmpl = GS_ERROR_ER;
    } else if (lvl & TRACE_ERROR) {
      type = kFfdcTypeError;
      if (tmpl == TraceLabel::kDefaultLabel) tmpl = GS_ERROR_ER;
    } else if (lvl & TRACE_WARNING) {
      type = kFfdcTypeWarning;
      if (tmpl == TraceLabel::kDefaultLabel) tmpl = GS_MESSAGE_ST;
    } else if (lvl & TRACE_WEIRD) {
      // time stamp only
    } else if (lvl & (TRACE_FYI | TRACE_FSM)) {
      if (isTemplate) type = kFfdcTypeInfo;
    }
    bool toLong = (lvl & TRACE_LONGLOG) != 0;
    if (type >= 0 && tmpl < kNumGsFfdcTemplates && gErrorLineGate) {
      std::string note;
      if (!gErrorLineGate(&note)) {
        // Left out whole: neither an entry nor a log line.
        len_ = 0;
        label = TraceLabel();
        --nrecursive;
        return;
      }
      // In front, where a shortened entry still shows it.
      std::size_t add = std::min(note.size(), kLineCapacity);
      std::size_t keep = std::min(n, kLineCapacity - add);
      std::memmove(line_ + add, line_, keep);
      std::memcpy(line_, note.data(), add);
      n = add + keep;
      line_[n] = '\0';
    }
    if (label.label != TraceLabel::kNoLabel) last_ffdc_id.clear();

    if (stamp && !outputToOPCTL) {
      char ts[16];
      formatStamp(ts);
      logs.WriteShort(ts, 15);
      if (toLong) logs.WriteLong(ts, 15);
    }
    if (type >= 0 && tmpl < kNumGsFfdcTemplates) {
      char ref[FFDCID::kLength + 1];
      const char* assoc = label.refid.IsEmpty() ? nullptr : label.refid.text(ref);
      peergrp_ffdclog(type, tmpl, &last_ffdc_id.id, assoc, info.fileName, info.sccsid,
                      static_cast<int>(info.lineNumber), line_, static_cast<int>(n));
    }
    if (outputToOPCTL) {
      RuntimeInformPuts(line_);
      RuntimeInformPuts("\n");
    } else {
      if (!headersDisabled) {
        std::string head = currentTraceLevel.Names();
        head += " in ";
        TraceBlock* cur = TraceBlock::Current();
        head += cur ? cur->Message() : "main";
        head += ": ";
        logs.WriteShort(head.data(), head.size());
        if (toLong) logs.WriteLong(head.data(), head.size());
      }
      logs.WriteShort(line_, n);
      logs.EndShortLine();
      if (toLong) {
        logs.WriteLong(line_, n);
        logs.EndLongLine();
      }
    }
    len_ = 0;
    if (!outputToOPCTL) logs.SizeChecks();
  }
  label = TraceLabel();
  --nrecursive;
}

TraceStream& endl(TraceStream& ts) {
  ts.endLine();
  return ts;
}

namespace {
const char* vformat(const char* format, va_list ap) {
  int n = std::vsnprintf(gTraceBuf, sizeof gTraceBuf, format, ap);
  if (n < 0) {
    gTraceBuf[0] = '\0';
  } else if (static_cast<std::size_t>(n) >= sizeof gTraceBuf) {
    std::memcpy(gTraceBuf + sizeof gTraceBuf - 4, "...", 4);
  }
  return gTraceBuf;
}
}  // namespace

const char* gsform(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const char* r = vformat(format, ap);
  va_end(ap);
  return r;
}

bool debugOn() { return TRACEABLE(gDebugLevel); }

void SetDebugLevel(unsigned long level) { gDebugLevel = static_cast<std::uint32_t>(level); }

void debugf(const char* format, ...) {
  if (!debugOn()) return;
  va_list ap;
  va_start(ap, format);
  vformat(format, ap);
  va_end(ap);
  _traceStream << TraceLevel(gDebugLevel) << gTraceBuf << endl;
}

std::size_t TraceMaxBufferSize() { return gMaxBufferSize; }

std::ostream& operator<<(std::ostream& os, const TraceStream& ts) {
  return os << "{globalTraceLevel" << ts.globalTraceLevel << ",currentTraceLevel"
            << ts.currentTraceLevel << "}";
}

std::istream& operator>>(std::istream& is, TraceStream& ts) {
  TraceLevel g, c;
  is >> g >> c;
  if (is) {
    ts.SetGlobalTraceLevel(g);
    ts << c;
  }
  return is;
}
