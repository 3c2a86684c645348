// Tie-breaker device modules: the operation table every module offers, the type
// tables through which a tie-breaker's type finds its module, and the routines
// the modules share (device-text words, error recording, debug output).
//
// Callers: the domain manager's tie-breaker resource drives the tables of the
// active tie-breaker (activate = init, deactivate = term, attribute change =
// chg, quorum evaluation = reserve/release, timed operations = reserve_hb and
// the release retry); the tie-breaker class validates device texts and builds
// the available-type table from DefinableTypes; `quorumprobe` calls init,
// break, reserve and term directly.
//
// Threads and blocking: every operation runs on the caller's thread and blocks
// it: SCSI commands up to 60 s each (at most 20 per reserve, with 50 ms pauses
// between heartbeat retries and 800 ms between reset polls), an EXEC run up to
// its wall-clock limit plus the grace before SIGKILL (tb_exec_set_limits,
// default 600 s + 5 s). Modules keep all state in their handle and take no
// lock: one handle is used by one thread at a time (the caller serialises, the
// domain manager under the tie-breaker resource's lock). Different handles may
// be used on different threads at once. Modules never throw; a failure is the
// result and, where an operation says so, the calling thread's error object
// (libkz_cu, cu_get_error_1) recorded with tb_set_error.
//
// A null entry in a table means the operation is not offered: no init means
// active without a handle (the handle stays null), no reserve means denied, no
// release means released at once, no reserve_hb means no heartbeat, no term
// means nothing to do.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/catalog/message_table.h"
#include "platform/kz_cu/kz_types.h"

// Results of p_tb_reserve; quorumprobe prints them as GRANTED, DENIED and
// UNDETERMINED.
enum : int {
  TB_RESERVE_GRANTED = 0,       // this node now holds the tie-breaker; start heartbeats
  TB_RESERVE_DENIED = 1,        // another node holds it, or it cannot be reached
  TB_RESERVE_UNDETERMINED = 2,  // the device settles nothing; the operator decides
  TB_RESERVE_ERROR = -1,        // failed, with the thread's error object set
};

// Error ids the modules record: bad input or a failed device, exhausted memory.
enum : int {
  TB_ERR_FAILED = -1,
  TB_ERR_NO_MEMORY = -2,
};

// Messages of catalog "ZEQ.DomainMgr.cat", set 1, that the modules record.
enum : int {
  TB_MSG_BAD_DEVICE_INFO = 106,  // inserts: DeviceInfo text, NodeInfo text ("" when missing)
  TB_MSG_NO_MEMORY = 107,        // no inserts
  TB_MSG_NO_DEVICE = 108,        // inserts: device (or command line), status
  TB_MSG_PROGRAM_ERROR = 122,    // inserts: command line, the program's error output
};

inline constexpr const char* kTbCatalog = "ZEQ.DomainMgr.cat";
inline constexpr int kTbMessageSet = 1;
inline constexpr int kTbLastMessage = 122;
inline constexpr int kTbDebugLevel = 5;  // level of every module debug record

// One module's operations. deviceInfo is the tie-breaker's DeviceInfo, nodeInfo
// this node's entry of NodeInfo (either may be null, not both), reprobeData the
// ReprobeData attribute (passed on, read by no module). Texts are read during
// the call only; the module keeps copies of what it needs.
struct tb_func_table {
  // 36: the record's nine words in the format this table comes from; no caller
  // checks it.
  std::uint32_t recordLen;
  // Activation of the tie-breaker (domain manager), quorumprobe's first step.
  // Checks the device text and creates the handle: 0 and *handle set; any other
  // result leaves *handle untouched (the thread's error object tells why).
  int (*p_tb_init)(void** handle, const char* deviceInfo, const char* reprobeData, const char* nodeInfo);
  // Deactivation (after a release when reserved), quorumprobe's last step.
  // Releases what the handle holds and frees it: 0; on failure the handle may
  // stay alive (SCSI: a failed close) and the caller keeps it.
  int (*p_tb_term)(void* handle);
  // A committed change of DeviceInfo or NodeInfo on an active tie-breaker.
  // Moves the handle to the new text, keeping a held reservation: 0; on
  // failure the handle is unchanged.
  int (*p_tb_chg)(void* handle, const char* deviceInfo, const char* reprobeData, const char* nodeInfo);
  // Quorum evaluation on the group leader (after the pre-reserve wait), and
  // quorumprobe -f. One attempt to take the reservation: a TB_RESERVE_* result.
  int (*p_tb_reserve)(void* handle);
  // Quorum no longer needs the tie-breaker, deactivation, the release-retry
  // timed operation. Gives the reservation up: 0 released, anything else failed
  // (the caller retries later).
  int (*p_tb_release)(void* handle);
  // The heartbeat timed operation, and the check after the post-reserve wait.
  // Renews a held reservation: 0 still held, anything else lost.
  int (*p_tb_reserve_hb)(void* handle);
  // quorumprobe's break step. Forcibly breaks any holder's reservation: 0 done.
  int (*p_quorumprobe)(void* handle);
  // Define and change of a tie-breaker resource (the class, before it commits).
  // Checks a device text without creating a handle: 0 valid. EXEC runs the
  // program with "validate".
  int (*p_tb_validate)(const char* deviceInfo, const char* reprobeData, const char* nodeInfo);
};

// The four modules (tb_scsi.cpp, tb_exec.cpp, tb_operator.cpp, tb_fail.cpp).
extern const tb_func_table tb_scsi;      // type SCSI: a SCSI-2 reservation of a shared disk
extern const tb_func_table tb_execProg;  // type EXEC: an administrator's program decides
extern const tb_func_table tb_operator;  // type Operator: always undetermined
extern const tb_func_table tb_fail;      // type Fail: always denied

// One row of a type table.
struct TieBreakerType {
  const char* pTypeName;           // compared exactly (case matters)
  const tb_func_table* pFuncTab;   // null: no module in this daemon
  const char* pPath;               // Path of the DefinableTypes entry, or null; never loaded
  std::uint32_t min_norq_ver;      // lowest active domain version (a.b.c.d, a on top); 0 none
};

// SCSI, EXEC (from 2.4.1.0), Operator, Fail.
extern const TieBreakerType predefinedTypes[];
extern const unsigned numPredefinedTypes;

// The available-type table from DefinableTypes (an array of structured data
// {TypeName string, Path string}): one row per element that is a structured
// value of exactly two string fields with a non-null TypeName, in array order,
// each given the module and minimum version of the predefined type of that
// exact name. One allocation, freed with std::free; null (numAvailables 0) for
// a null array, no usable element or no memory.
TieBreakerType* buildAvailableTBTypes(const kz_array_t* TBArray, unsigned& numAvailables);

// The first row of `table` named exactly `name`, or null.
const TieBreakerType* tb_find_type(const TieBreakerType* table, unsigned count, const char* name);

// Records the calling thread's error object: error id `errid`, catalog
// "ZEQ.DomainMgr.cat", set 1, message `msg_num` with the inserts that follow
// (typed by the default text's conversions). The default text is that of the
// registered message table (tb_set_message_table), else the modules' own texts;
// 0 or a number above 122 gives "Bad message id for message set
// DomainMgr_set". Returns `errid`. Any thread.
int tb_set_error(int errid, int msg_num, ...);
int tb_vset_error(int errid, int msg_num, va_list ap);

// The domain manager registers its full message table (messages 1 to 122) once
// at start-up, before any module runs; null returns to the modules' own texts.
void tb_set_message_table(const kz_msg_table_t* table);

// Where module debug records go: `enabled(level)` says whether a record of that
// level is written, `write` writes it. The domain manager registers its
// chkdbglevel/debugf, quorumprobe its own; without hooks nothing is written.
// Register once before any module runs.
struct tb_debug_hooks {
  int (*enabled)(int level);
  void (*write)(int level, const char* format, va_list ap);
};
void tb_set_debug_hooks(const tb_debug_hooks* hooks);
// A module debug record at `level`. Returns 0.
int tb_debugf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The word reader's state (tb_words.cpp).
struct token_info {
  char* buffer;  // private copy of the text
  char* curptr;  // read position in buffer
  char* delims;  // private copy of the separators
};

// Copies `str` and `seps`; 0, or TB_ERR_NO_MEMORY (state cleared) when memory runs out.
int init_token(token_info* tokdata, const char* str, const char* seps);
// Skips characters of `skips`; at the end returns 0. Otherwise copies up to the
// next separator (at most maxlen - 1 characters, always terminated) into `word`,
// steps over that one separator and returns 1; adjacent separators give an
// empty word.
int get_token(token_info* tokdata, char* word, int maxlen, const char* skips);
void deinit_token(token_info* tokdata);

// The separators and skip set the modules read device texts with.
inline constexpr const char* kTbWordSeparators = ", ";
inline constexpr const char* kTbWordSkips = "  ";

// DeviceInfo, one space, NodeInfo, a missing text counting as empty: a new text
// (std::free), or null when memory runs out. Both null is the caller's error.
char* tb_join_device_text(const char* deviceInfo, const char* nodeInfo);

// Calls `word(key, value, context)` for every KEY=VALUE word of `text` in order
// (words without "=" and empty words skipped); key and value are terminated
// and live for the call. Words are never cut. 0, or TB_ERR_NO_MEMORY.
int tb_for_each_word(const char* text, void (*word)(const char* key, const char* value, void* context),
                     void* context);
