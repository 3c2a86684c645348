#include <cstdarg>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mal/mal_codes.h"

namespace mal {

namespace {

struct Entry {
  int num;
  const char* text;
};

constexpr Entry kTexts[] = {
    {kMsgNoMemory, "2650-004 Unable to allocate memory."},
    {kMsgBadBuffer,
     "2650-005 The security buffer provided is not valid: it is too short, of the wrong type, or its "
     "lengths do not match its contents."},
    {kMsgBadMechCode, "2650-006 Invalid mechanism code."},
    {kMsgBadVersion, "2650-007 The version of the security buffer provided is not supported by this library."},
    {kMsgConfig,
     "2650-019 An error occurred during processing of the configuration file or the configuration file does "
     "not exist."},
    {kMsgAllocFailed,
     "2650-032 libkz_sec Memory allocation failure.\n\tFunction name: %1$s\n\tAttempted allocation: %2$d "
     "bytes\n"},
    {kMsgMpmStat, "2650-050 Unable to find or obtain information about the MPM file: %1$s (stat(): %2$d).\n"},
    {kMsgMpmOpen, "2650-051 Unable to load the MPM file: %1$s (dlopen(): %2$d)\n\tdlerror(): %3$s\n"},
    {kMsgMpmInit,
     "2650-052 Unable to locate the MPM initialization routine: %1$s (dlsym(): %2$d)\n\tdlerror(): %3$s\n"},
    {kMsgVarName,
     "2650-074 libkz_sec: Internal Error: The length of the environment\n\tvariable %1$s exceeds the maximum "
     "allowed of 64 characters.\n"},
    {kMsgVarValue,
     "2650-075 libkz_sec: Configuration Error: The length of the value for the environment\n\tvariable %1$s "
     "exceeds the maximum allowed of 256 characters.\n"},
    {kMsgMnemonicLong,
     "2650-076 libkz_sec: Mechanism Error: The length of the MPM mnemonic %1$s is greater\n\tthan the "
     "maximum length allowed by DiZur.\n"},
    {kMsgConvInternal,
     "2650-077 libkz_sec: Internal Error: The routine %1$s returned %2$d while called by %3$s.\n"},
    {kMsgConvFailed,
     "2650-079 libkz_sec: The text cannot be converted between the code set of this process and UTF-8 "
     "(%1$s).\n"},
    {kMsgMnemonicUnknown,
     "2650-080 libkz_sec: Mechanism mnemonic error: The MPM mnemonic %1$s\n\tis not a valid mnemonic of a "
     "configured MPM.\n"},
    {kMsgSamePriority,
     "2650-084 libkz_sec: configuration error: the MPM defined with mnemonic %1$s\n\tand code 0x%2$08x has "
     "the same priority as the MPM defined with mnemonic %3$s\n\tand code 0x%4$08x: %5$d\n"},
    {kMsgSameMech,
     "2650-085 libkz_sec: configuration error: the MPM defined with mnemonic %1$s\n\tand code 0x%2$08x has "
     "the same mnemonic or code as the MPM defined with\n\tmnemonic %3$s and code 0x%4$08x.\n"},
};

}  // namespace

const char* message_text(int msg) {
  for (const Entry& e : kTexts)
    if (e.num == msg) return e.text;
  return "2650-000 libkz_sec: an unknown failure occurred.";
}

int fail(int code, int msg, ...) {
  va_list ap;
  va_start(ap, msg);
  cu_vset_error_1(code, nullptr, "kzseclib.cat", 1, msg, message_text(msg), ap);
  va_end(ap);
  return code;
}

}  // namespace mal
