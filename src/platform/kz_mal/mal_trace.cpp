/*
 * Writes the library's trace records, filtered by a detail level per category. The specialised
 * routines ask sec__trace_level first, which registers the component on first use, then hand their
 * text to sec__trace_fmt, which checks the level again against the record's own minimum. Costly
 * work such as the hex text is done only after the first check.
 */
#include "platform/kz_mal/mal_trace.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"

unsigned char sec__trace_detail_levels[6] = {};

namespace {

constexpr const char* kComponent = "_SEA";

// Entry i describes category i, the same number that indexes sec__trace_detail_levels.
const tr_category_t kCategories[6] = {
    {SEC_TRACE_ERRORS, "Errors", 1, 0}, {SEC_TRACE_INFO, "Info", 1, 0},     {SEC_TRACE_API, "API", 1, 0},
    {SEC_TRACE_BUFFER, "Buffer", 1, 0}, {SEC_TRACE_SVCTKN, "SVCTKN", 1, 0}, {SEC_TRACE_CTXTKN, "CTXTKN", 1, 0},
};

pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Runs inside pthread_once, so it must not call sec__trace_level or sec__trace_fmt: they would
// enter the same once block again and hang. The pending error is fetched first and put back after
// the registration.
void register_component() {
  cu_error_t* saved = nullptr;
  cu_get_error_1(&saved);
  tr_register_component_1(kComponent, sec__trace_detail_levels, kCategories, 6);
  cu_pset_error_1(saved);
  cu_rel_error_1(saved);
}

std::string hex(const void* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

void check_tag(const void* tkn, std::uint32_t tag, sec_trace_category cat, const char* what) {
  if (sec__trace_level(cat) == 0) return;
  std::uint32_t word = 0;
  // A null token leaves word 0, which matches neither tag and is reported. Copying the bytes
  // avoids an unaligned read.
  if (tkn) std::memcpy(&word, tkn, sizeof word);
  if (word != tag) sec__trace_fmt(cat, 1, "invalid %s token at %p", what, tkn);
}

}  // namespace

void sec__trace_register_dizur(void) { pthread_once(&g_once, register_component); }

void sec__trace_unregister_dizur(void) { tr_unregister_component_1(kComponent); }

int sec__trace_level(sec_trace_category category) {
  sec__trace_register_dizur();
  // The load is atomic because the trace library may change the level while other threads are
  // tracing.
  return __atomic_load_n(&sec__trace_detail_levels[category], __ATOMIC_RELAXED);
}

void sec__trace_fmt(sec_trace_category category, int min, const char* fmt, ...) {
  if (sec__trace_level(category) < min) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(kComponent, 100 + category, fmt, ap);
  va_end(ap);
}

void sec__trace_routine_end(const char* name, int rc, const sec_status_s* st) {
  int level = sec__trace_level(SEC_TRACE_API);
  if (level == 0) return;
  if (level < 8) {
    sec__trace_fmt(SEC_TRACE_API, 1, "%s: end", name);
  } else if (st) {
    // The field may fill its 64 bytes without a NUL; the extra zero byte ends the text.
    char desc[sizeof st->desc + 1] = {};
    std::memcpy(desc, st->desc, sizeof st->desc);
    sec__trace_fmt(SEC_TRACE_API, 8, "%s: end rc=%d major=%d minor=%d mech=0x%08x desc=%s", name, rc,
                   st->maj_stat, st->min_stat, st->mech_code, desc);
  } else {
    sec__trace_fmt(SEC_TRACE_API, 8, "%s: end rc=%d", name, rc);
  }
}

void sec__trace_buffer(const sec_buffer_s* b) {
  int level = sec__trace_level(SEC_TRACE_BUFFER);
  if (level == 0) return;
  const bool has = b && b->value && b->length > 0;
  unsigned type = has ? *static_cast<const unsigned char*>(b->value) : 0;
  if (level < 8 || !has) {
    sec__trace_fmt(SEC_TRACE_BUFFER, 1, "buffer type 0x%02x", type);
    return;
  }
  std::size_t n = static_cast<std::size_t>(b->length);
  if (n > 4096) n = 4096;  // a trace record, not a dump of any size
  // The length shown is the full one: a buffer of 5000 bytes gives length 5000 and 8192 hex
  // digits, those of its first 4096 bytes.
  sec__trace_fmt(SEC_TRACE_BUFFER, 8, "buffer type 0x%02x length %d: %s", type, b->length,
                 hex(b->value, n).c_str());
}

void sec__trace_service_token(const void* tkn) { check_tag(tkn, SEC_SVC_TOKEN_TAG, SEC_TRACE_SVCTKN, "service"); }

void sec__trace_context_token(const void* tkn) { check_tag(tkn, SEC_CTX_TOKEN_TAG, SEC_TRACE_CTXTKN, "context"); }
