// Result codes and message numbers of the security library's mechanism layer
// (configuration file, mechanism module slots, typed buffers, code-set
// conversion, error capture). Every failure records the calling thread's error
// object with one of the messages below (catalog "kzseclib.cat", set 1) and
// returns its code.
#pragma once

namespace mal {

enum Code : int {
  kOk = 0,
  kNoMemory = 6,
  kBadBuffer = 7,      // a typed buffer is malformed
  kBadMech = 8,        // unknown mechanism code; a mnemonic too long or not configured
  kBadVersion = 9,     // a ccdb buffer of a later version
  kConfig = 21,        // configuration file missing, unreadable or invalid; all slots taken
  kLoad = 22,          // a mechanism module could not be loaded
  kInternal = 23,
  kCaptureOff = 25,    // major status of a retrieval while error capture is disabled
  kCodeset = 26,       // code-set conversion failed
};

enum Msg : int {
  kMsgNoMemory = 4,        // 2650-004
  kMsgBadBuffer = 5,       // 2650-005
  kMsgBadMechCode = 6,     // 2650-006
  kMsgBadVersion = 7,      // 2650-007
  kMsgConfig = 22,         // 2650-019
  kMsgAllocFailed = 35,    // 2650-032 (function, size)
  kMsgMpmStat = 47,        // 2650-050 (path, errno)
  kMsgMpmOpen = 48,        // 2650-051 (path, errno, loader text)
  kMsgMpmInit = 49,        // 2650-052 (path, errno, loader text)
  kMsgVarName = 64,        // 2650-074 (name)
  kMsgVarValue = 65,       // 2650-075 (name)
  kMsgMnemonicLong = 66,   // 2650-076 (mnemonic)
  kMsgConvInternal = 67,   // 2650-077 (function, code, caller)
  kMsgConvFailed = 69,     // 2650-079 (function)
  kMsgMnemonicUnknown = 70,  // 2650-080 (mnemonic)
  kMsgSamePriority = 74,   // 2650-084
  kMsgSameMech = 75,       // 2650-085
};

// Records message `msg` with its built-in text and the inserts that follow
// (typed by that text) as the calling thread's error, and returns `code`.
int fail(int code, int msg, ...);

// The built-in text of a message above; never null.
const char* message_text(int msg);

}  // namespace mal
