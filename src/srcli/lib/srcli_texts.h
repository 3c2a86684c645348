// The built-in texts of the catalog "srcli.cat": set 1 holds the library's
// messages, each command has a set of its own (usage text first). A built-in
// text is the default whenever the catalog or the message is missing, and it
// types the inserts of a translation.
#pragma once

namespace srcli {

inline constexpr const char* kCatalogName = "srcli.cat";
inline constexpr int kLibSet = 1;

// The commands' sets.
enum CommandSet {
  kSetTbllist = 30,
  kSetList = 31,
  kSetTbldel = 32,
  kSetRowdel = 33,
  kSetTblmake = 34,
  kSetColadd = 35,
  kSetTbldef = 36,
  kSetRowadd = 39,
  kSetFieldset = 40,
};

// Set-1 message numbers the commands use.
enum LibMessage {
  kMsgEnvironment = 1,
  kMsgBadOperand = 13,         // 2607-003
  kMsgInvalidColumn = 23,      // 2607-013
  kMsgBadFlagUse = 24,         // 2607-014
  kMsgTableNotFound = 25,      // 2607-015
  kMsgNoColumnData = 28,       // 2607-018
  kMsgColumnNotFound = 38,     // 2607-228
  kMsgInvalidSdDefn = 76,      // 2607-352
  kMsgTooManyOperands = 79,    // 2607-355
  kMsgNoMemory = 80,           // 2607-356
  kMsgBadHandle = 81,          // 2607-357
  kMsgBadBinary = 82,          // 2607-358
  kMsgBadSd = 83,              // 2607-359
  kMsgBadArray = 84,           // 2607-360
  kMsgUnclosedQuote = 85,
};

// Built-in text of (set, number); null when the set has no such message.
const char* builtin_text(int set, int number);

// The highest message number of a set (0 for a set that is not one).
int last_number(int set);

// The sets in catalog order, ended by 0.
extern const int kAllSets[];

}  // namespace srcli
