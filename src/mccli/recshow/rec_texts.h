// The messages of the audit record commands (catalog "ZEQ.RecordKeeper.cat",
// set 4) with their default texts, and their output: errors to standard
// error, everything else to standard output. The program name is the first
// insert of most messages (set once at start-up).
#pragma once

#include <cstdio>
#include <string>

namespace recshow {

inline constexpr const char* kCatalogName = "ZEQ.RecordKeeper.cat";
inline constexpr int kMessageSet = 4;

enum Msg : int {
  kMsgUsageShow = 1, kMsgUsagePurge = 2, kMsgTavApi = 3, kMsgDeleted = 4, kMsgNoMemory = 5, kMsgEvenDigits = 6,
  kMsgUnexpected = 7, kMsgBadTime = 8, kMsgTavRsp = 9, kMsgBadOperand = 10, kMsgBadRecord = 11, kMsgInfo = 12,
  kMsgError = 13, kMsgHdTime = 14, kMsgHdId = 15, kMsgHdSubsystem = 16, kMsgHdSeq = 17, kMsgHdDescription = 18,
  kMsgHdCategory = 19, kMsgNoSubsystem = 20, kMsgAllAndNodes = 21, kMsgHdNode = 22, kMsgExecv = 23,
};

void open_catalog();
void close_catalog();
// The catalog's text of a message (1 to 23), else its default text.
const char* fetch_message(int number);

void set_program_name(const std::string& name);
// Where error messages go (standard error unless set).
void set_error_stream(FILE* f);
const std::string& program_name();

// A message with its inserts (printf conversions, positional ones included).
std::string format_message_text(int number, ...);
void output_err_message(int number, ...);
void output_message(int number, ...);
// A message formatted into at most 128 bytes, then the text of a system error
// and a newline, to standard error.
void output_sys_message(int number, int error, ...);

// Message 3 with the failing call's name and the thread's current error text;
// gives status 1.
int doTAVError(const char* function);
// Message 9 with the error text of a daemon response; gives status 1.
int doTAVRspError(const char* errorText);

}  // namespace recshow
