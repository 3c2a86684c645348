/*
 * Builds each error-log entry in two forms: a binary detail record in a 100-byte febuf and a
 * readable description. An entry function initialises the buffer, appends its fields in a fixed
 * order, and hands both to write_entry, which passes them to fc_log_error_1. Entries with a single
 * text field go through file_entry; the trace-setting and memory entries have helpers of their
 * own. The order and widths of the appended fields are the record's layout, so changing either
 * moves every field behind it. fail_logged comes after an entry has been written, because it reads
 * the id left in fid.
 */
#include "authsvcd/log/errlog.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authsvcd/base/cas_globals.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/cas/cas_messages.h"

namespace {

constexpr const char *kProgram = "authsvcd";
constexpr const char *kResource = "norq.core.sec";
// Every entry is written as an error except the started, stopped and two trace-settings entries,
// which are informational.
constexpr int kTypeError = 1;
constexpr int kTypeInfo = 2;

// Declared apart from its definition because GCC does not accept the attribute on the definition
// itself. The numbers 8 and 9 are the positions of format and its first insert, so they must
// change when a parameter is added before them.
void write_entry(fc_eid_t id, const char *file, const char *version, int line, int type, std::uint32_t tmpl,
                 const febuf *b, const char *format, ...) __attribute__((format(printf, 8, 9)));

// The description is formatted whole, however long its inserts (a file name
// may take 4095 characters).
std::string vformat(const char *format, va_list ap) {
  // The measuring call below uses up the list it is given, so it works on a copy and ap is still
  // fresh for the second call. The caller keeps the duty to call va_end on ap.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Covers both a formatting error (negative) and an empty result (0); either gives an empty
  // description.
  if (n <= 0) return {};
  // vsnprintf also writes a terminating zero, so "abc" (n = 3) needs 4 bytes; the resize below
  // takes the extra one off again.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, ap);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  return text;
}

void write_entry(fc_eid_t id, const char *file, const char *version, int line, int type, std::uint32_t tmpl,
                 const febuf *b, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  const std::size_t n = b != nullptr ? febuf_len(b) : 0;
  // The finished text goes in as an insert of "%s", so a percent sign in a file name is not taken
  // for a conversion. A missing or empty buffer is passed as a null pointer with length 0, as for
  // the started and stopped entries.
  fc_log_error_1(id, nullptr, kProgram, kResource, file, version, line, 0, type, tmpl,
                 n > 0 ? b->data : nullptr, static_cast<int>(n), nullptr, "%s", text.c_str());
}

// Stands in for a null text in the descriptions, since giving a null pointer to %s is undefined.
// febuf_assign deals with null itself and needs no such wrapping.
const char *s(const char *v) { return v != nullptr ? v : ""; }

// One text field entry (the many that carry only a file name).
void file_entry(fc_eid_t id, const char *file, const char *version, int line, std::uint32_t tmpl, const char *name,
                std::size_t width, const char *format) {
  // The detail field keeps only the first width bytes of name, while the description shows it
  // whole. The format must hold exactly one %s and no other conversion: it is not a literal here,
  // so the compiler cannot check it against its argument.
  febuf b;
  febuf_init(&b);
  febuf_assign(name, width, &b);
  // The temporary string lives until the end of the full expression, so its c_str() stays valid
  // throughout the call.
  write_entry(id, file, version, line, kTypeError, tmpl, &b, "%s", format_text(format, s(name)).c_str());
}

// The calling thread's error object, when it is the daemon's incorrect
// parameter message (2649-101 or 2649-119): its function, position, value.
struct ArgInfo {
  // Holds 30 characters and a terminating zero, matching the 30-byte detail field it is later
  // copied to.
  char name[31] = {};
  std::int32_t position = 0;
  std::int32_t value = 0;
};

// Reads the thread's current error object, so it must run before another call replaces that
// object. With no error object, or one for a different message, the result is an empty name and
// two zeros, and the entry is still written with those.
ArgInfo arg_info() {
  ArgInfo info;
  cu_error_t *e = nullptr;
  if (cu_get_error_1(&e) != 0 || e == nullptr) return info;
  // The message number alone is not enough, as another catalog or set may use the same one; all
  // three must match before the arguments are read as name, position and value.
  if (e->cu_msg_cat != nullptr && std::strcmp(e->cu_msg_cat, cas::kCatalog) == 0 && e->cu_msg_set == 1 &&
      (e->cu_msg_num == cas::kMsgLibParam || e->cu_msg_num == cas::kMsgDaemonParam)) {
    // Count and type are checked for each argument before its union member is read; one that does
    // not fit leaves its field at the default.
    if (e->cu_arg_cnt > 0 && e->cu_args[0].cu_arg_type == CU_ERROR_ARG_CHAR_STR &&
        e->cu_args[0].cu_arg_value.cu_arg_char_str != nullptr)
      std::snprintf(info.name, sizeof info.name, "%s", e->cu_args[0].cu_arg_value.cu_arg_char_str);
    if (e->cu_arg_cnt > 1 && e->cu_args[1].cu_arg_type == CU_ERROR_ARG_INT) info.position = e->cu_args[1].cu_arg_value.cu_arg_int;
    if (e->cu_arg_cnt > 2 && e->cu_args[2].cu_arg_type == CU_ERROR_ARG_INT) info.value = e->cu_args[2].cu_arg_value.cu_arg_int;
  }
  // Released only after the name and numbers have been copied, so info keeps no pointer into e.
  cu_rel_error_1(e);
  return info;
}

// The four trace settings as the entries show them ("NULL" when unset).
struct TraceSettings {
  // The arrays limit what the description can show: 7, 63, 255 and 15 characters. Longer values
  // are cut by snprintf. A variable that is set but empty shows as empty, not as "NULL".
  char sw[8] = "NULL", levels[64] = "NULL", file[256] = "NULL", size[16] = "NULL";
  TraceSettings() {
    auto take = [](char *field, std::size_t room, const char *var) {
      if (const char *v = std::getenv(var)) std::snprintf(field, room, "%s", v);
    };
    take(sw, sizeof sw, "KZ_TR_TRACE");
    take(size, sizeof size, "KZ_TR_SIZE");
    take(file, sizeof file, "KZ_TR_TRACEFILE");
    take(levels, sizeof levels, "KZ_TR_TRACELEVELS");
  }
};

// Both trace entries use it, differing in template and in the words put in as what. The settings
// are read from the environment when the entry is written. The detail fields take 8 + 30 + 40 + 10
// = 88 bytes, so a levels text of 50 characters is cut to 30 there but appears whole in the
// description.
void trace_settings_entry(fc_eid_t id, const char *file, const char *version, int line, std::uint32_t tmpl,
                          const char *what) {
  TraceSettings t;
  febuf b;
  febuf_init(&b);
  febuf_assign(t.sw, 8, &b);
  febuf_assign(t.levels, 30, &b);
  febuf_assign(t.file, 40, &b);
  febuf_assign(t.size, 10, &b);
  write_entry(id, file, version, line, kTypeInfo, tmpl, &b,
              "authsvcd Daemon %s Trace Settings: KZ_TR_TRACE=%s, KZ_TR_TRACELEVELS=%s, KZ_TR_TRACEFILE=%s,KZ_TR_SIZE=%s",
              what, t.sw, t.levels, t.file, t.size);
}

}  // namespace

// Returns code unchanged, so a caller can log, set the error object and return in one statement.
// The variable arguments must agree with the inserts of message msgnum, which the compiler does
// not check here.
int fail_logged(int code, int msgnum, ...) {
  // One byte longer than fid and zeroed first, so the copy is terminated even when fid fills its
  // whole array. An empty id is passed on as null.
  char id[sizeof fid + 1] = {};
  std::memcpy(id, fid, sizeof fid);
  va_list ap;
  va_start(ap, msgnum);
  cu_vset_error_1(code, id[0] != '\0' ? id : nullptr, cas::kCatalog, cas::kCatalogSet, msgnum,
                  cas::message_text(msgnum), ap);
  va_end(ap);
  return code;
}

// Must come before any other febuf call, as pos has no value until then. Since pos points into the
// buffer's own data, a febuf must not be copied: the copy's pos would still point into the first
// one.
void febuf_init(febuf *b) {
  std::memset(b->data, 0, sizeof b->data);
  b->pos = b->data;
}

std::size_t febuf_len(const febuf *b) { return static_cast<std::size_t>(b->pos - b->data); }

// Moves on by the full width even when the text is short or null, which keeps later fields at
// fixed offsets: "dae_init" in a 30-byte field gives 8 characters and 22 zeros. A text as long as
// the field has no terminating zero, so readers must go by the width.
void febuf_assign(const char *field, std::size_t width, febuf *b) {
  std::size_t room = sizeof b->data - febuf_len(b);
  // Cutting to the room left keeps pos within data, on which the unsigned subtraction above
  // depends. A full buffer gives width 0, and the field is dropped silently.
  if (width > room) width = room;
  std::size_t n = field != nullptr ? strnlen(field, width) : 0;
  if (n > 0) std::memcpy(b->pos, field, n);
  std::memset(b->pos + n, 0, width - n);
  b->pos += width;
}

// Stores the value in the machine's own byte order and without alignment. With fewer than 4 bytes
// left, only the first bytes of the number are kept.
void febuf_assign_number(std::int32_t value, febuf *b) {
  unsigned char bytes[4];
  std::memcpy(bytes, &value, 4);
  std::size_t room = sizeof b->data - febuf_len(b);
  std::size_t n = room < 4 ? room : 4;
  std::memcpy(b->pos, bytes, n);
  b->pos += n;
}

#define FEB_ARGS fc_eid_t id, const char *file, const char *version, int line
// Passes on the four leading parameters under exactly these names, so it works in any function
// that declares them, including memory_entry, which spells them out.
#define FEB_POS id, file, version, line

void feb_ERRID_CASD_UP_IN(FEB_ARGS) { write_entry(FEB_POS, kTypeInfo, 0x532F32BF, nullptr, "authsvcd Daemon Started"); }

void feb_ERRID_CASD_DN_IN(FEB_ARGS) { write_entry(FEB_POS, kTypeInfo, 0xCFFB2385, nullptr, "authsvcd Daemon Stopped"); }

void feb_ERRID_CASD_TRACE_ER(FEB_ARGS) { trace_settings_entry(FEB_POS, 0x79BA186E, "was unable to start trace."); }

void feb_ERRID_CASD_ENV_VAR_ER(FEB_ARGS) {
  trace_settings_entry(FEB_POS, 0xD05219CB, "trace Environment Variable has incorrect value.");
}

// Takes the failing routine and code from the thread's error object; the code shown is the
// position of the incorrect parameter, not its value. Where the failure is known directly, the
// _full form takes both from the caller.
void feb_ERRID_CASD_INT_ER(FEB_ARGS, const char *routine) {
  ArgInfo a = arg_info();
  feb_ERRID_CASD_INT_ER_full(FEB_POS, a.name, a.position, routine);
}

void feb_ERRID_CASD_INT_ER_full(FEB_ARGS, const char *failing, std::int32_t code, const char *routine) {
  febuf b;
  febuf_init(&b);
  febuf_assign(failing, 30, &b);
  febuf_assign_number(code, &b);
  febuf_assign(routine, 30, &b);
  write_entry(FEB_POS, kTypeError, 0x1492448D, &b,
              "authsvcd Daemon Internal Failure, Terminating: Failing routine %s, Failure code from routine %d, "
              "Caller of failing routine %s",
              s(failing), code, s(routine));
}

void feb_ERRID_ARG_INT_ER(FEB_ARGS, const char *routine) {
  ArgInfo a = arg_info();
  febuf b;
  febuf_init(&b);
  febuf_assign(a.name, 30, &b);
  febuf_assign_number(a.position, &b);
  febuf_assign_number(a.value, &b);
  febuf_assign(routine, 30, &b);
  // The value is shown in hexadecimal through an unsigned cast, so -1 appears as 0xffffffff; the
  // detail field holds the same 32 bits.
  write_entry(FEB_POS, kTypeError, 0x9989B3C6, &b,
              "authsvcd Daemon Internal Failure, Terminating: Failing routine %s, Positional paramter in error %d, "
              "Value 0x%x, Caller of failing routine %s",
              a.name, a.position, static_cast<unsigned>(a.value), s(routine));
}

// Among the KEYF entries, the Q names (QCREA, QLCK, QSPC, QDIR) report on the private key file and
// the matching P names on the public one. Each has its own template id, so the two must not be
// swapped at a call.
void feb_ERRID_KEYF_QCREA_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0xFAE1DEE9, k, 60,
             "authsvcd Daemon unable to create private key file %s - verify that directory exists and has correct "
             "permissions");
}
void feb_ERRID_KEYF_PCREA_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0x7A717E8E, k, 60,
             "authsvcd Daemon unable to create public key file %s - verify that directory exists and has correct "
             "permissions");
}
void feb_ERRID_KEYF_QLCK_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0xDDF09299, k, 60,
             "authsvcd Daemon unable to lock private key file %s - verify that file is not locked by system "
             "management applications, delete and recreate the file ONLY if the problem cannot be identified and "
             "cleared.");
}
void feb_ERRID_KEYF_PLCK_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0x2FF038FF, k, 60,
             "authsvcd Daemon unable to lock public key file %s - verify that file is not locked by system "
             "management applications, delete and recreate the file ONLY if the problem cannot be identified and "
             "cleared.");
}
void feb_ERRID_KEYF_QSPC_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0xCCCBC792, k, 60,
             "authsvcd Daemon cannot create privaate key file %s, no space in file system - remove obsolete files "
             "or extend the file system space");
}
void feb_ERRID_KEYF_PSPC_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0x3ECB6DF4, k, 60,
             "authsvcd Daemon cannot create public key file %s, no space in file system - remove obsolete files or "
             "extend the file system space");
}
void feb_ERRID_KEYF_QDIR_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0x90C248EC, k, 60,
             "authsvcd Daemon unable to create private key file %s because of directory access failure - verify "
             "existence and permissions on the directory");
}
void feb_ERRID_KEYF_PDIR_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0x62C2E28A, k, 60,
             "authsvcd Daemon unable to create public key file %s because of directory access failure - verify "
             "existence and permissions on the directory");
}
void feb_ERRID_KEYF_ACC_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0x579093BA, k, 60,
             "authsvcd Daemon cannot access key file %s, file may be removed or access to file or directory "
             "restricted - verify that file exists, recreate file if necessary, verify permissions on the file and "
             "directory");
}
// The routine is recorded only in the detail data; the description names just the file and the
// error code.
void feb_ERRID_KEYF_STAT_ER(FEB_ARGS, const char *k, const char *routine, std::int32_t code) {
  febuf b;
  febuf_init(&b);
  febuf_assign(k, 60, &b);
  febuf_assign(routine, 30, &b);
  febuf_assign_number(code, &b);
  write_entry(FEB_POS, kTypeError, 0xF413F2AA, &b,
              "authsvcd Daemon failure, unexpected failure in stat() of file %s (error code %d) - The operating "
              "system may need additional memory resources",
              s(k), code);
}
void feb_ERRID_KEYF_CFG_ER(FEB_ARGS, const char *k) {
  file_entry(FEB_POS, 0x579093BA, k, 60,
             "authsvcd Daemon Configuration Failure, key file %s not present - recreate public and private key "
             "files for this system, verify that the file was not intentionally removed, monitor the file for "
             "removal attempts");
}
void feb_ERRID_THL_CREAT_ER(FEB_ARGS, const char *t) {
  file_entry(FEB_POS, 0xB9331914, t, 60,
             "authsvcd Initialization Failure, cannot created trusted host list file %s - verify that the directory "
             "exists and has correct permissions");
}
void feb_ERRID_THL_ACC_ER(FEB_ARGS, const char *t) {
  file_entry(FEB_POS, 0xCCE04164, t, 60,
             "authsvcd Daemon cannot access trusted host list file %s, file may be removed or access to file or "
             "directory restricted - verify that file exists, recreate file if necessary, verify permissions on the "
             "file and directory");
}
void feb_ERRID_THL_SPC_ER(FEB_ARGS, const char *t) {
  file_entry(FEB_POS, 0xE1F010C4, t, 60,
             "authsvcd Daemon cannot create trusted host list file %s, no space in file system - remove obsolete "
             "files or extend the file system space");
}
// The two fields, 60 and 40 bytes, fill the buffer exactly; a further field would be dropped.
void feb_ERRID_THL_KEY_ER(FEB_ARGS, const char *t, const char *k) {
  febuf b;
  febuf_init(&b);
  febuf_assign(t, 60, &b);
  febuf_assign(k, 40, &b);
  write_entry(FEB_POS, kTypeError, 0x514CF318, &b,
              "authsvcd Daemon check of the Trusted Host List %s to ensure that the public key for the host name "
              "matches the public key in the HBA_PUBKEYFILE %s failed. ",
              s(t), s(k));
}
void feb_ERRID_THL_DIR_ER(FEB_ARGS, const char *t) {
  file_entry(FEB_POS, 0xBDF99FBA, t, 60,
             "authsvcd Daemon unable to create trusted host list file %s because of directory access failure - "
             "verify existence and permissions on the directory");
}
void feb_ERRID_THL_MEM_ER(FEB_ARGS) {
  write_entry(FEB_POS, kTypeError, 0x56A8DBC4, nullptr,
              "authsvcd Daemon Failure, cannot create trusted host list cache - memory allocation failure.");
}
// The one text field carries a routine name here, not a file name; the same holds for the I18N
// entry below, with a 30-byte field.
void feb_ERRID_HID_MEM_ERR(FEB_ARGS, const char *routine) {
  file_entry(FEB_POS, 0xE7878D86, routine, 60,
             "authsvcd Daemon Failure, Unable to create a host identifier in routine %s - memory may not be "
             "available, retry request at a later time, identify processes using large amounts of memory and "
             "consider terminating them");
}
void feb_ERRID_I18N_MEM_ERR(FEB_ARGS, const char *routine) {
  file_entry(FEB_POS, 0x533FE735, routine, 30,
             "authsvcd Daemon Failure, unable to construct internationalization control information in routine %s "
             "- memory may be temporarily unavailable, or the process may be using a locale that does not support "
             "internationalization.");
}

namespace {
// The insert what follows "memory" directly, so it must be empty or begin with a space. A size of
// 4096 reads as 0x1000 in the description.
void memory_entry(fc_eid_t id, const char *file, const char *version, int line, std::uint32_t tmpl,
                  const char *routine, std::int32_t size, const char *what) {
  febuf b;
  febuf_init(&b);
  febuf_assign(routine, 30, &b);
  febuf_assign_number(size, &b);
  write_entry(FEB_POS, kTypeError, tmpl, &b,
              "authsvcd Daemon Failure, unable to allocate 0x%x bytes of memory%s in routine %s - retry this "
              "operation at a later time, identify processes using large amounts of memory and consider terminating "
              "them.",
              static_cast<unsigned>(size), what, s(routine));
}
}  // namespace

void feb_ERRID_KZS_MEM_ER(FEB_ARGS, const char *routine, std::int32_t size) {
  memory_entry(FEB_POS, 0x12600E3F, routine, size, "");
}
void feb_ERRID_KZS_QUE_ER(FEB_ARGS, const char *routine, std::int32_t size) {
  memory_entry(FEB_POS, 0x3E408659, routine, size, " for internal queue");
}

// One entry covers several causes, so both directories are given whichever of them failed; the
// description does not tell which it was.
void feb_ERRID_KZS_ENV_ER(FEB_ARGS, const char *routine, const char *socket_dir, const char *work_dir) {
  febuf b;
  febuf_init(&b);
  febuf_assign(routine, 30, &b);
  febuf_assign(socket_dir, 30, &b);
  febuf_assign(work_dir, 30, &b);
  write_entry(FEB_POS, kTypeError, 0x2655A6AB, &b,
              "authsvcd Initialization Failure, incorrect execution environment detected by routine %s - cannot find "
              "or create socket directory %s, or cannot change to working directory %s, or cannot submit to "
              "Operations Controller control.",
              s(routine), s(socket_dir), s(work_dir));
}

void feb_ERRID_KZS_DCFG_ER(FEB_ARGS) {
  const char *name = casd__get_cfg_fname();
  struct stat st {};
  // A file that cannot be reached is shown as "NULL" in both the detail and the description. If
  // the name does appear, the file could be found when the entry was written, which points to its
  // contents or its permissions.
  if (stat(name, &st) != 0) name = "NULL";
  febuf b;
  febuf_init(&b);
  febuf_assign(name, 60, &b);
  write_entry(FEB_POS, kTypeError, 0xC12A41C7, &b,
              "authsvcd Demon Initialization Failure, error in configuration file - file does not exist, cannot be "
              "accessed, or the contents of the file are incorrect. Verify that the file:%s exists and the contents "
              "are correct.",
              name);
}

void feb_ERRID_KZS_THRDI_ER(FEB_ARGS, const char *call, const char *type_name, const void *object,
                            std::size_t length) {
  febuf b;
  febuf_init(&b);
  febuf_assign(call, 25, &b);
  febuf_assign(type_name, 25, &b);
  // At most 44 bytes of the object are kept, which with the two 25-byte names makes 94 of the 100.
  std::size_t n = length > 44 ? 44 : length;
  if (object != nullptr && n > 0) {
    // Copied raw, as febuf_assign would stop at the first zero byte of a binary object. Nothing is
    // filled behind it: a 40-byte object gives a 90-byte record, a null one 50. The object must be
    // readable for the length given, up to 44 bytes.
    std::memcpy(b.pos, object, n);
    b.pos += n;
  }
  write_entry(FEB_POS, kTypeError, 0x816334E0, &b,
              "authsvcd Daemon Initialization Failure, thread initialization failure in %s - Contact the cluster "
              "software service provider and report this failure condition.",
              s(call));
}

// The detail order is call, code, routine, while the description names the routine first; the
// arguments of write_entry follow the description.
void feb_ERRID_KZS_THRD_ER(FEB_ARGS, const char *call, std::int32_t code, const char *routine) {
  febuf b;
  febuf_init(&b);
  febuf_assign(call, 30, &b);
  febuf_assign_number(code, &b);
  febuf_assign(routine, 30, &b);
  write_entry(FEB_POS, kTypeError, 0x1397BFCD, &b,
              "authsvcd Daemon Initialization Failure, cannot create or detatch from thread in %s - %s return code "
              "%d. The daemon may be reaching a per-process or system thread limit. Reduce thread limits in the "
              "authsvcd configuration file. Consider reducing thread usage by other processes.",
              s(routine), s(call), code);
}

void feb_ERRID_KZS_USVR_ER(FEB_ARGS, const char *socket_file) {
  file_entry(FEB_POS, 0xA10C52D4, socket_file, 60,
             "authsvcd Daemon Initialization Failure, cannot set up Unix Domain Socket server. Check permissions on "
             "the directory for file %s, and verify that this file is not being removed explicitly by another system "
             "user.");
}

void feb_ERRID_KZS_ISVR_ER(FEB_ARGS, const char *call, std::int32_t code) {
  febuf b;
  febuf_init(&b);
  febuf_assign(call, 30, &b);
  febuf_assign_number(code, &b);
  write_entry(FEB_POS, kTypeError, 0xF24AC57D, &b,
              "authsvcd Daemon Initialization Failure, cannot set up Internet Domain Socket server - %s returned %d.",
              s(call), code);
}
