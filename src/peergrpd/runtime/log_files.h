// The short and the long log file, their wrap to ".bak", and the state
// summary written at the top of each new short log.
//
// Both logs wrap by line count: after the working number of lines the file
// becomes its name followed by ".bak" and the log starts afresh. Lines whose
// level has 0x800 also go to the long log (the short log's name + ".long").
// Dispatch thread only.
#pragma once

#include <cstdint>
#include <string>

#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/log_file_writer.h"

// The fewest lines per log file, and the default.
constexpr int kMinLogLines = 5000;

// Opens both logs, truncating them. logSize (decimal text, may be null) sets
// the lines per file; logName must name the short log. A log that cannot be
// opened (or a name too long to use) ends the daemon with exit code 3 after an
// error-log entry and the died mark.
void createBothLogFile(const char* logSize, const char* logName);

// Sets the base lines per file (at least 5000) and the working size
// max(base * multiple, 5000), a multiple <= 0 counting as 1; returns the old base.
int ChangeLogFileLength(int base, int multiple);
int GetLogFileLength();
int GetWorkLogFileLength();

// Writes the state summary (name server, metagroups, client layer, sizes).
void TopOfTheLog();

// Exit hook: nothing is written after it.
void traceStreamExitRoutine();

// The job that writes the summary at the top of a freshly wrapped log; runs
// once, due at once on the low-priority queue, and is deleted after its run.
class TopOfTheLogCallback : public DelayedJob {
 public:
  explicit TopOfTheLogCallback(bool hilite);
  void main() override;

 private:
  bool hilite;
};

// The log files' state; used by the trace stream's line end only.
class LogFiles {
 public:
  static LogFiles& Get();

  bool ToFile() const { return tracelog_inited; }
  bool ReopenPending() const { return needToOpenLogfile != 0; }
  // Write one piece to the short log (standard error before it exists) or the long log.
  void WriteShort(const char* text, std::size_t n);
  void WriteLong(const char* text, std::size_t n);
  // End a line: flush, count it, and check for lost lines.
  void EndShortLine();
  void EndLongLine();
  // The wrap checks of both logs, as the line end runs them.
  void SizeChecks();
  // Writes text straight into the short log, bypassing the trace stream.
  void NoteInShortLog(const std::string& text);

  bool doingTopOfTheLog = false;
  bool doingTopOfTheLongLog = false;

 private:
  friend void createBothLogFile(const char*, const char*);
  friend int ChangeLogFileLength(int, int);
  friend int GetLogFileLength();
  friend int GetWorkLogFileLength();
  friend void TopOfTheLog();

  struct Log {
    std::string name;
    std::string backup;
    LogFileWriter file;
    int lineCounter = 0;
    int lostLines = 0;
  };

  void sizeCheck(Log& log, bool hilite);
  void lostLineCheck(Log& log);
  [[noreturn]] void cannotOpenAtStart(const std::string& name, const char* why);

  Log shortLog;
  Log longLog;
  bool tracelog_inited = false;
  bool loggingToFile = false;
  int needToOpenLogfile = 0;
  int logBaseSize = kMinLogLines;
  int logWorkSize = kMinLogLines;
};
