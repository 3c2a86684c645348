#include "peergrpd/runtime/log_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/upper_layer_hooks.h"

namespace {
// Room for the longest derived name (".long.bak") within a path.
constexpr std::size_t kMaxLogNameLength = PATH_MAX - 16;

std::string streamState() {
  std::ostringstream os;
  os << _traceStream;
  return os.str();
}

// An entry whose id does not become the stream's last id.
void sideEntry(std::uint32_t tmpl, const std::string& detail, int line) {
  char id[FFDCID::kLength] = {};
  peergrp_ffdclog(kFfdcTypeError, tmpl, &id, nullptr, __FILE__, HA_BUILD_STAMP, line,
                  detail.c_str(), static_cast<int>(detail.size()));
}

// An entry whose id becomes the stream's last id.
void lastIdEntry(const std::string& detail, int line) {
  FFDCID id;
  peergrp_ffdclog(kFfdcTypeError, GS_ERROR_ER, &id.id, nullptr, __FILE__, HA_BUILD_STAMP, line,
                  detail.c_str(), static_cast<int>(detail.size()));
  _traceStream.set_ffdc_id(&id);
}

std::string ownNode() {
  std::ostringstream os;
  os << gMyNodeId.nodeNum << "." << gMyNodeId.nodeIncarnation;
  return os.str();
}

int parseDecimal(const char* text) {
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
}  // namespace

LogFiles& LogFiles::Get() {
  // Never destroyed: lines may still be written while other statics go.
  static LogFiles* logs = new LogFiles;
  return *logs;
}

void LogFiles::WriteShort(const char* text, std::size_t n) {
  if (tracelog_inited) {
    shortLog.file.write(text, n);
  } else {
    std::fwrite(text, 1, n, stderr);
  }
}

void LogFiles::WriteLong(const char* text, std::size_t n) {
  if (tracelog_inited) longLog.file.write(text, n);
}

void LogFiles::EndShortLine() {
  if (!tracelog_inited) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return;
  }
  shortLog.file.write("\n", 1);
  shortLog.file.flush();
  ++shortLog.lineCounter;
  lostLineCheck(shortLog);
}

void LogFiles::EndLongLine() {
  if (!tracelog_inited) return;
  longLog.file.write("\n", 1);
  longLog.file.flush();
  ++longLog.lineCounter;
  lostLineCheck(longLog);
}

void LogFiles::lostLineCheck(Log& log) {
  if (log.file.good()) {
    if (log.lostLines >= 1) {
      sideEntry(GS_MESSAGE_ST,
                gsform("Lost %d lines to log file %s.  Writing to log now.", log.lostLines,
                       log.name.c_str()),
                __LINE__);
      log.lostLines = 0;
    }
    return;
  }
  int err = errno;
  int state = log.file.rdstate();
  ++log.lostLines;
  if (log.lostLines == 1 || log.lostLines % 1000 == 0) {
    sideEntry(GS_MESSAGE_ST,
              gsform("ERROR writing to log file %s (rdstate=%d errno=%d[%s] lost=%d). Check "
                     "filesystem.",
                     log.name.c_str(), state, err, std::strerror(err), log.lostLines),
              __LINE__);
  }
  log.file.clear();
}

void LogFiles::SizeChecks() {
  if (!doingTopOfTheLog) sizeCheck(shortLog, false);
  if (!doingTopOfTheLongLog) sizeCheck(longLog, true);
}

void LogFiles::sizeCheck(Log& log, bool hilite) {
  if (log.lineCounter < logWorkSize || !loggingToFile) return;
  if (!needToOpenLogfile) {
    const char* name = log.name.c_str();
    const char* bak = log.backup.c_str();
    if (::link(name, bak) != 0) {
      ::unlink(bak);
      // Where hard links are not possible, moving the file keeps its lines.
      if (::link(name, bak) != 0) ::rename(name, bak);
    }
    log.file.close();
    ::unlink(name);
  }
  log.file.clear();
  log.file.open(log.name);
  if (log.file.is_open()) {
    log.lineCounter = 0;
    needToOpenLogfile = 0;
    new TopOfTheLogCallback(hilite);
    return;
  }
  ++needToOpenLogfile;
  if (needToOpenLogfile % 1000 == 1) {
    lastIdEntry(" ERROR " + streamState() + " We (" + ownNode() +
                    ") could not open new log file: " + log.name + ".",
                __LINE__);
  }
}

void LogFiles::NoteInShortLog(const std::string& text) {
  if (tracelog_inited) {
    shortLog.file.write(text);
    shortLog.file.flush();
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

void LogFiles::cannotOpenAtStart(const std::string& name, const char* why) {
  std::string text = " ERROR " + streamState() + " We (" + ownNode() +
                     ") could not open log file: " + name + "." + why;
  lastIdEntry(text, __LINE__);
  peergrp_send_ffdc_and_wait(1, 100000);
  RuntimeMakeMarkFileToDie();
  RuntimeExitTheDaemon(kExitOnCannotOpenLogFile);
}

void createBothLogFile(const char* logSize, const char* logName) {
  if (nullptr == logName) ha_assert("NULL != logfname", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  LogFiles& L = LogFiles::Get();
  if (std::strlen(logName) > kMaxLogNameLength)
    L.cannotOpenAtStart(logName, " The name is too long.");
  L.shortLog.name = logName;
  L.longLog.name = std::string(logName) + ".long";
  for (LogFiles::Log* log : {&L.shortLog, &L.longLog}) {
    if (logSize) L.logBaseSize = parseDecimal(logSize);
    ChangeLogFileLength(L.logBaseSize, 1);
    log->backup = log->name + ".bak";
    L.loggingToFile = true;
    if (log->file.is_open()) log->file.close();
    log->file.clear();
    log->file.open(log->name);
    if (!log->file.is_open()) L.cannotOpenAtStart(log->name, "");
    // A fresh file holds no lines yet, whatever went to standard error before.
    log->lineCounter = 0;
    log->lostLines = 0;
    if (log == &L.shortLog) L.tracelog_inited = true;
  }
}

int ChangeLogFileLength(int base, int multiple) {
  LogFiles& L = LogFiles::Get();
  int old = L.logBaseSize;
  L.logBaseSize = base > kMinLogLines ? base : kMinLogLines;
  if (multiple <= 0) multiple = 1;
  long long work = static_cast<long long>(L.logBaseSize) * multiple;
  if (work > INT_MAX) work = INT_MAX;
  L.logWorkSize = work > kMinLogLines ? static_cast<int>(work) : kMinLogLines;
  return old;
}

int GetLogFileLength() { return LogFiles::Get().logBaseSize; }
int GetWorkLogFileLength() { return LogFiles::Get().logWorkSize; }

void TopOfTheLog() {
  LogFiles& L = LogFiles::Get();
  L.doingTopOfTheLog = true;
  if (NameServerHooks* ns = UpperLayers::NameServer()) ns->NS_Status();
  if (MetagroupHooks* mg = UpperLayers::Metagroups()) mg->DisplayAll();
  if (ClientLayerHooks* client = UpperLayers::ClientLayer()) {
    client->DisplayGroupsRequest(2, nullptr, 0);
    client->DisplayObjectCounts();
  } else {
    GS_TRACE(TRACE_FYI) << "Not yet any supplicant data to display." << endl;
  }
  GS_TRACE(TRACE_FYI) << "Largest traceStream buffer size so far [" << TraceMaxBufferSize()
                      << "] (largest allowed [" << TraceStream::kLineCapacity << "])" << endl;
  GS_TRACE(TRACE_FYI) << "The maximum BaseLogLines per a logfile is " << L.logBaseSize
                      << ". The current working UsedLogLines per a logfile is " << L.logWorkSize
                      << endl;
  L.doingTopOfTheLog = false;
}

void traceStreamExitRoutine() { _traceStream.ShutDown(); }

TopOfTheLogCallback::TopOfTheLogCallback(bool h)
    : DelayedJob("TopOfTheLogCallback", 0, 0, 0), hilite(h) {}

void TopOfTheLogCallback::main() {
  if (!hilite) {
    TopOfTheLog();
    return;
  }
  LogFiles& L = LogFiles::Get();
  L.doingTopOfTheLongLog = true;
  if (ClientLayerHooks* client = UpperLayers::ClientLayer()) client->DisplayGroupMemberships();
  L.doingTopOfTheLongLog = false;
}
