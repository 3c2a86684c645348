// The EXEC tie-breaker module (table tb_execProg): an administrator's program
// decides. Each operation runs the program once (tb_exec_run.h: trusted
// root-owned file, clean environment, /dev/null input, wall-clock limit), with
// the operation's name as its first argument and, for every device-text word
// KEY=VALUE other than PATHNAME, the two arguments KEY and "VALUE" (the double
// quotes are part of the argument). Exit status 0 is success; for reserve, 2 is
// undetermined. Anything the program writes to its standard error is recorded
// as message 122 with the command line, also when it exits 0.
#pragma once

#include <string>
#include <vector>

#include "tiebreaker/tb_module.h"

// The operations, each named by a 10-character, blank-padded text in messages.
enum OPERATION_INDEX {
  OP_INITIALIZE = 0,
  OP_TERMINATE = 1,
  OP_CHANGE = 2,
  OP_RESERVE = 3,
  OP_RELEASE = 4,
  OP_HEARTBEAT = 5,
  OP_BREAK = 6,
  OP_VALIDATE = 7,
};
inline constexpr int OPERATION_NAME_LEN = 10;
extern const char* const operationName[8];

// The command line may not exceed what the fixed layout of the program's
// calling convention holds; the path at most 510 characters, at most 128
// arguments in all (path and operation included).
inline constexpr std::size_t kTbExecPathMax = 510;
inline constexpr std::size_t kTbExecLineMax = 4095;
inline constexpr std::size_t kTbExecArgsMax = 128;

// The handle of one EXEC tie-breaker, owned by the module.
struct execProg_track_t {
  std::string path;               // PATHNAME, absolute
  std::vector<std::string> args;  // KEY, "VALUE", ... in text order
  int be_reserved = 0;            // 1 while the module believes this node holds it
};

enum ExecParse { kExecNoPath = 0, kExecParsed = 1, kExecUnusable = -1 };

// Reads a joined device text into `t` (path and arguments; be_reserved
// untouched): kExecParsed; kExecNoPath without a PATHNAME (or an empty one);
// kExecUnusable for a relative path, a path above 510 characters, more than
// 128 arguments or a command line above 4095 characters. May throw
// std::bad_alloc.
ExecParse execProg_parseDeviceInfo(execProg_track_t* t, const char* deviceInfo);

// The command line as messages show it: path, the padded operation name, the
// arguments, separated by single blanks.
std::string execProg_commandLine(const execProg_track_t& t, OPERATION_INDEX op);
