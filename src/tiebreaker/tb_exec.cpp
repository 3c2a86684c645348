// The EXEC tie-breaker module: every operation is one run of the program.
#include "tiebreaker/tb_exec.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "tiebreaker/tb_exec_run.h"

// Runs an administrator's program for tie-breaker operations and turns its exit status into their
// results. Init parses the device text into a handle of path and arguments, which later operations
// use to build their command until term frees it; validate does the same with a temporary handle.
// The runs go through invokeOperation, which records message 122, so a caller that records its own
// error afterwards replaces it. The handle also carries be_reserved, which a change of text uses
// to decide whether to release and reserve again. The names here are indexed by OPERATION_INDEX.
const char* const operationName[8] = {"initialize", "terminate ", "change    ", "reserve   ",
                                      "release   ", "heartbeat ", "break     ", "validate  "};

namespace {

const char* text_or_empty(const char* s) { return s ? s : ""; }

int bad_texts(const char* deviceInfo, const char* nodeInfo) {
  return tb_set_error(TB_ERR_FAILED, TB_MSG_BAD_DEVICE_INFO, text_or_empty(deviceInfo), text_or_empty(nodeInfo));
}

int no_memory() { return tb_set_error(TB_ERR_NO_MEMORY, TB_MSG_NO_MEMORY); }

// The operation's name without its padding.
std::string bare_name(OPERATION_INDEX op) {
  // The program gets the name without blanks: "reserve   " has its last non-blank at index 6, so 7
  // characters are kept.
  std::string n = operationName[op];
  return n.substr(0, n.find_last_not_of(' ') + 1);
}

// Context of exec_word. A failed allocation is carried in bad_alloc, so no exception passes
// through the word reader; execProg_parseDeviceInfo throws it again afterwards.
struct WordsRead {
  execProg_track_t* t;
  bool bad_alloc = false;
};

void exec_word(const char* key, const char* value, void* context) {
  auto* r = static_cast<WordsRead*>(context);
  try {
    // The keyword matches in any case, and a repeated PATHNAME overwrites the earlier one. Other
    // keys keep their spelling and their duplicates.
    if (strcasecmp(key, "PATHNAME") == 0) {
      r->t->path = value;
    } else {
      r->t->args.emplace_back(key);
      // An empty value still yields an argument, the two quote characters, so keys and values stay
      // in pairs.
      r->t->args.push_back(std::string("\"") + value + "\"");
    }
  } catch (const std::bad_alloc&) {
    r->bad_alloc = true;
  }
}

// One run of the program for `op`: its status (see tb_exec_run.h), with
// message 122 recorded for error output or a non-zero status.
int invokeOperation(OPERATION_INDEX op, const execProg_track_t& t) {
  try {
    std::vector<std::string> argv;
    argv.reserve(t.args.size() + 2);
    argv.push_back(t.path);
    argv.push_back(bare_name(op));
    argv.insert(argv.end(), t.args.begin(), t.args.end());
    // This text serves messages and trace only; the program is started from argv, where the
    // operation name has no padding.
    std::string line = execProg_commandLine(t, op);
    tb_debugf(kTbDebugLevel, "execProg: running %s\n", line.c_str());
    tb_exec_outcome run = tb_exec_run(argv);
    // The trace keeps the output also where a later message (108) replaces 122.
    tb_debugf(kTbDebugLevel, "execProg: %s ended with %d: %s\n", line.c_str(), run.status, run.errors.c_str());
    // Error output takes precedence over the status text, and recording it does not change the
    // returned status: a program that writes a warning and exits 0 still succeeds.
    if (!run.errors.empty()) {
      tb_set_error(TB_ERR_FAILED, TB_MSG_PROGRAM_ERROR, line.c_str(), run.errors.c_str());
    } else if (run.status != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "exit() = %d\n", run.status);
      tb_set_error(TB_ERR_FAILED, TB_MSG_PROGRAM_ERROR, line.c_str(), text);
    }
    return run.status;
  } catch (const std::bad_alloc&) {
    // The result is TB_ERR_NO_MEMORY (-2), which callers treat like a failed run; reserve, for
    // one, answers denied because it is neither 0 nor 2.
    return no_memory();
  }
}

// Joins and reads the texts into `t`: 0, or the recorded error's id.
int read_texts(const char* deviceInfo, const char* nodeInfo, execProg_track_t* t) {
  char* joined = tb_join_device_text(deviceInfo, nodeInfo);
  if (!joined) return no_memory();
  ExecParse parsed;
  try {
    parsed = execProg_parseDeviceInfo(t, joined);
  } catch (const std::bad_alloc&) {
    std::free(joined);
    return no_memory();
  }
  // The joined text is malloc memory and is released on both the normal and the exception path;
  // the handle holds its own strings by then.
  std::free(joined);
  return parsed == kExecParsed ? 0 : bad_texts(deviceInfo, nodeInfo);
}

int execProg_init(void** ppHandle, const char* pDeviceInfo, const char*, const char* pNodeInfo) {
  if (!pDeviceInfo && !pNodeInfo) return bad_texts(nullptr, nullptr);
  auto* t = new (std::nothrow) execProg_track_t;
  if (!t) return no_memory();
  if (int rc = read_texts(pDeviceInfo, pNodeInfo, t)) {
    delete t;
    return rc;
  }
  int status = invokeOperation(OP_INITIALIZE, *t);
  if (status != 0) {
    try {
      // Recorded after the run, so message 108 with the status takes the place of 122 in the
      // thread's error object. The program's own status is still what init returns.
      tb_set_error(TB_ERR_FAILED, TB_MSG_NO_DEVICE, execProg_commandLine(*t, OP_INITIALIZE).c_str(), status);
    } catch (const std::bad_alloc&) {
      no_memory();
    }
    delete t;
    return status;
  }
  *ppHandle = t;
  return 0;
}

int execProg_term(void* pHandle) {
  auto* t = static_cast<execProg_track_t*>(pHandle);
  if (!t) return 0;
  int status = invokeOperation(OP_TERMINATE, *t);
  delete t;
  return status;
}

int execProg_reserve(void* pHandle) {
  auto* t = static_cast<execProg_track_t*>(pHandle);
  if (!t || t->path.empty()) return TB_RESERVE_DENIED;
  int status = invokeOperation(OP_RESERVE, *t);
  // Any status but 0 clears the flag, including 2, where the program leaves the decision open.
  t->be_reserved = status == 0;
  if (status == 0) return TB_RESERVE_GRANTED;
  return status == 2 ? TB_RESERVE_UNDETERMINED : TB_RESERVE_DENIED;
}

int execProg_release(void* pHandle) {
  auto* t = static_cast<execProg_track_t*>(pHandle);
  if (!t) return 0;
  // Cleared before the run, so the flag is down even when the program reports a failed release;
  // the status tells the caller.
  t->be_reserved = 0;
  return invokeOperation(OP_RELEASE, *t);
}

int execProg_chg(void* pHandle, const char* pDeviceInfo, const char*, const char* pNodeInfo) {
  auto* t = static_cast<execProg_track_t*>(pHandle);
  if (!t) return TB_ERR_FAILED;
  if (!pDeviceInfo && !pNodeInfo) return bad_texts(nullptr, nullptr);
  // The new text is parsed into a separate handle, so a bad text or a failed run leaves path,
  // arguments and reservation of the active one as they were.
  execProg_track_t next;
  char* joined = tb_join_device_text(pDeviceInfo, pNodeInfo);
  if (!joined) return no_memory();
  ExecParse parsed;
  try {
    parsed = execProg_parseDeviceInfo(&next, joined);
  } catch (const std::bad_alloc&) {
    std::free(joined);
    return no_memory();
  }
  std::free(joined);
  // An unchanged path and argument list needs no run at all. Differences in spacing or separators
  // alone do not count, as the parsed words are compared.
  if (parsed == kExecParsed && next.path == t->path && next.args == t->args) return 0;
  if (parsed != kExecParsed) return bad_texts(pDeviceInfo, pNodeInfo);
  int status = invokeOperation(OP_CHANGE, *t);
  if (status != 0) {
    try {
      tb_set_error(TB_ERR_FAILED, TB_MSG_NO_DEVICE, execProg_commandLine(next, OP_CHANGE).c_str(), status);
    } catch (const std::bad_alloc&) {
      no_memory();
    }
    return TB_ERR_FAILED;
  }
  // Saved first because execProg_release clears the flag. The release must come before the swaps,
  // since it has to reach the program that holds the reservation; the reserve after them goes to
  // the new one.
  int reserved = t->be_reserved;
  if (reserved) execProg_release(t);
  t->path.swap(next.path);
  t->args.swap(next.args);
  t->be_reserved = reserved;
  if (reserved) execProg_reserve(t);
  return 0;
}

int execProg_reserve_hb(void* pHandle) {
  auto* t = static_cast<execProg_track_t*>(pHandle);
  if (!t) return -1;
  invokeOperation(OP_RESERVE, *t);
  // The heartbeat's status alone decides the result and the flag; the status of the reserve run
  // before it is not looked at.
  int status = invokeOperation(OP_HEARTBEAT, *t);
  t->be_reserved = status == 0;
  return status == 0 ? 0 : -1;
}

int execProg_break(void* pHandle) {
  auto* t = static_cast<execProg_track_t*>(pHandle);
  if (!t) return -1;
  return invokeOperation(OP_BREAK, *t) == 0 ? 0 : -1;
}

int execProg_validate(const char* pDeviceInfo, const char*, const char* pNodeInfo) {
  if (!pDeviceInfo && !pNodeInfo) return bad_texts(nullptr, nullptr);
  execProg_track_t t;
  // The temporary handle is parsed by the same rules as in init, so a text refused there is
  // refused here without a run.
  if (int rc = read_texts(pDeviceInfo, pNodeInfo, &t)) return rc;
  return invokeOperation(OP_VALIDATE, t);
}

}  // namespace

ExecParse execProg_parseDeviceInfo(execProg_track_t* t, const char* deviceInfo) {
  t->path.clear();
  t->args.clear();
  WordsRead r{t};
  if (tb_for_each_word(deviceInfo, exec_word, &r) != 0 || r.bad_alloc) throw std::bad_alloc();
  if (t->path.empty()) return kExecNoPath;
  if (t->path[0] != '/' || t->path.size() > kTbExecPathMax) return kExecUnusable;
  // The 2 stands for the path and the operation name, which leaves room for 126 arguments, or 63
  // KEY=VALUE words.
  if (t->args.size() + 2 > kTbExecArgsMax) return kExecUnusable;
  // Counts what execProg_commandLine will build, so the two must change together. Path "/a" gives
  // 2 + 1 + 10 = 13; the arguments KEY and "V" with quotes add 4 each, making 21.
  std::size_t line = t->path.size() + 1 + OPERATION_NAME_LEN;
  for (const std::string& a : t->args) line += 1 + a.size();
  return line <= kTbExecLineMax ? kExecParsed : kExecUnusable;
}

std::string execProg_commandLine(const execProg_track_t& t, OPERATION_INDEX op) {
  std::string line = t.path + " " + operationName[op];
  for (const std::string& a : t.args) line += " " + a;
  return line;
}

// The entries are positional. Term, reserve, release, heartbeat and break share one signature, so
// swapping two of them would still compile.
const tb_func_table tb_execProg = {36,
                                   execProg_init,
                                   execProg_term,
                                   execProg_chg,
                                   execProg_reserve,
                                   execProg_release,
                                   execProg_reserve_hb,
                                   execProg_break,
                                   execProg_validate};
