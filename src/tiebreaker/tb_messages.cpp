// Error recording and debug output of the modules. The modules' own texts stand
// in until the domain manager registers its full table.
#include <atomic>
#include <cstdarg>

#include "platform/kz_cu/cu_error.h"
#include "tiebreaker/tb_module.h"

namespace {

constexpr const char* kBadId = "Bad message id for message set DomainMgr_set";

const char* own_text(int msg_num) {
  // These conversions fix the types callers must pass: message 108 takes a string and an int,
  // while 106 and 122 take two strings.
  switch (msg_num) {
    case TB_MSG_BAD_DEVICE_INFO:
      return "2632-106 The fields DeviceInfo(%1$s) or NodeInfo(%2$s) of ZEQ.TieBreaker are not configured "
             "correctly.\n";
    case TB_MSG_NO_MEMORY:
      return "2632-107 Required memory could not be allocated during the tie-breaker operation.\n";
    case TB_MSG_NO_DEVICE:
      return "2632-108 Tie-Breaker device %1$s is not found or unable to access (status %2$d).\n";
    case TB_MSG_PROGRAM_ERROR:
      return "2632-122 %1$s: The following error was returned from the TieBreaker subsystem: \n       %2$s";
    default:
      return kBadId;
  }
}

std::atomic<const kz_msg_table_t*> g_table{nullptr};
std::atomic<const tb_debug_hooks*> g_debug{nullptr};

const char* default_text(int msg_num) {
  if (msg_num < 1 || msg_num > kTbLastMessage) return kBadId;
  // Loaded once, so the checks and the read use the same table. A null table, a number beyond its
  // count or a null entry falls back to the module's own text.
  const kz_msg_table_t* table = g_table.load();
  if (table && msg_num < table->count && table->texts[msg_num]) return table->texts[msg_num];
  return own_text(msg_num);
}

}  // namespace

// Only the pointer is kept, so the table must outlive its registration; the same holds for the
// debug hooks.
void tb_set_message_table(const kz_msg_table_t* table) { g_table.store(table); }

int tb_vset_error(int errid, int msg_num, va_list ap) {
  return cu_vset_error_1(errid, nullptr, kTbCatalog, kTbMessageSet, msg_num, default_text(msg_num), ap);
}

int tb_set_error(int errid, int msg_num, ...) {
  va_list ap;
  va_start(ap, msg_num);
  // The id comes back as the result, which lets callers record an error and return it in one
  // statement.
  int rc = tb_vset_error(errid, msg_num, ap);
  va_end(ap);
  return rc;
}

void tb_set_debug_hooks(const tb_debug_hooks* hooks) { g_debug.store(hooks); }

int tb_debugf(int level, const char* format, ...) {
  const tb_debug_hooks* hooks = g_debug.load();
  // Without an enabled function each level is written, while a missing write function drops the
  // record before its arguments are touched.
  if (!hooks || !hooks->write || (hooks->enabled && !hooks->enabled(level))) return 0;
  va_list ap;
  va_start(ap, format);
  hooks->write(level, format, ap);
  va_end(ap);
  return 0;
}
