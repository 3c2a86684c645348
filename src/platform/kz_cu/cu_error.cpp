/*
 * Builds, copies, stores and formats error objects. The variadic calls turn their arguments into
 * typed inserts by reading the default text, and build then makes an object that owns copies of
 * its texts. The set calls put that object into a thread-local slot, the package calls hand it to
 * the caller, and reading or setting the current error goes through copy, so the slot's memory is
 * never shared. Formatting picks a catalog text or the default and merges the inserts into a newly
 * allocated string.
 */
#include "platform/kz_cu/cu_error.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/catalog/catalog.h"
#include "platform/kz_cu/catalog_format.h"
#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/kz_types.h"
#include "platform/kz_cu/printf_conversions.h"

namespace kz::cu {
namespace {

// Turns a null text into "", so a null result can mean just one thing: memory ran out.
char* dup(const char* s) {
  const char* src = s ? s : "";
  std::size_t n = std::strlen(src);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, src, n + 1);
  return p;
}

// Releases what the object owns but not the object itself, which callers free next. It trusts
// cu_arg_cnt to cover exactly the inserts whose texts belong to this object.
void free_fields(cu_error_t* e) {
  std::free(e->cu_ffdc_id);
  std::free(e->cu_msg_cat);
  std::free(e->cu_msg_default);
  if (e->cu_args) {
    for (std::uint32_t i = 0; i < e->cu_arg_cnt; ++i)
      if (e->cu_args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR) std::free(e->cu_args[i].cu_arg_value.cu_arg_char_str);
    std::free(e->cu_args);
  }
}

// A new object with copies of everything; nullptr when memory runs out.
cu_error_t* build(int code, const char* ffdc_id, const char* catalog, int set, int msgnum,
                  const char* dflt, const cu_error_arg_t* args, unsigned count) {
  // Zeroed memory lets free_fields run on a half-built object: fields not reached yet are null
  // pointers and the insert count is 0.
  auto* e = static_cast<cu_error_t*>(std::calloc(1, sizeof(cu_error_t)));
  if (!e) return nullptr;
  e->cu_error_id = code;
  e->cu_msg_set = set;
  e->cu_msg_num = msgnum;
  e->cu_ffdc_id = dup(ffdc_id);
  e->cu_msg_cat = dup(catalog);
  e->cu_msg_default = dup(dflt);
  bool ok = e->cu_ffdc_id && e->cu_msg_cat && e->cu_msg_default;
  if (ok && count > 0) {
    e->cu_args = static_cast<cu_error_arg_t*>(std::calloc(count, sizeof(cu_error_arg_t)));
    ok = e->cu_args != nullptr;
    for (unsigned i = 0; ok && i < count; ++i) {
      e->cu_args[i] = args[i];
      // The count grows with each insert, so a failure releases just the slots already taken over.
      // If the second of three texts cannot be copied, the count is 2, the first copy is freed and
      // the second slot holds null.
      e->cu_arg_cnt = i + 1;
      // A null text insert stays null instead of becoming "", so the formatter can still tell the
      // two apart.
      if (args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR && args[i].cu_arg_value.cu_arg_char_str) {
        e->cu_args[i].cu_arg_value.cu_arg_char_str = dup(args[i].cu_arg_value.cu_arg_char_str);
        ok = e->cu_args[i].cu_arg_value.cu_arg_char_str != nullptr;
      }
    }
  }
  if (!ok) {
    free_fields(e);
    std::free(e);
    return nullptr;
  }
  return e;
}

cu_error_t* copy(const cu_error_t* src) {
  // "No error" is given out as a real object with code 0 and empty texts, so readers need no null
  // check on its fields.
  if (!src) return build(0, "", "", 0, 0, "", nullptr, 0);
  // A count above CU_MAX_ERROR_ARGS is cut to that limit, and a missing array counts as no inserts
  // whatever cu_arg_cnt says.
  unsigned count = src->cu_args ? (src->cu_arg_cnt > CU_MAX_ERROR_ARGS ? CU_MAX_ERROR_ARGS : src->cu_arg_cnt) : 0;
  return build(src->cu_error_id, src->cu_ffdc_id, src->cu_msg_cat, src->cu_msg_set, src->cu_msg_num,
               src->cu_msg_default, src->cu_args, count);
}

// Reads the inserts that the default text types, stopping at the first untyped number.
unsigned read_inserts(const char* dflt, va_list ap, cu_error_arg_t* out) { return read_typed_inserts(dflt, ap, out); }

// The thread's current error; released when the thread ends.
struct ThreadError {
  cu_error_t* current = nullptr;
  ~ThreadError() {
    if (current) {
      free_fields(current);
      std::free(current);
    }
  }
  // Takes ownership of e and releases the previous object. Null puts the thread back into the "no
  // error" state.
  void replace(cu_error_t* e) {
    if (current) {
      free_fields(current);
      std::free(current);
    }
    current = e;
  }
};

thread_local ThreadError t_error;

}  // namespace
}  // namespace kz::cu

using namespace kz::cu;

int cu_vset_error_1(int code, const char* ffdc_id, const char* catalog, int set, int msgnum,
                    const char* dflt, va_list ap) {
  cu_error_arg_t args[CU_MAX_ERROR_ARGS];
  va_list copy_ap;
  // Reading the inserts uses up a va_list, so the work is done on a copy and the caller's ap keeps
  // its position.
  va_copy(copy_ap, ap);
  unsigned n = read_inserts(dflt, copy_ap, args);
  va_end(copy_ap);
  // build finishes before replace frees the old object. If memory runs out it yields null, which
  // leaves the thread with no current error while the code is still returned.
  t_error.replace(build(code, ffdc_id, catalog, set, msgnum, dflt, args, n));
  return code;
}

int cu_set_error_1(int code, const char* ffdc_id, const char* catalog, int set, int msgnum,
                   const char* dflt, ...) {
  va_list ap;
  va_start(ap, dflt);
  cu_vset_error_1(code, ffdc_id, catalog, set, msgnum, dflt, ap);
  va_end(ap);
  return code;
}

void cu_set_no_error_1(void) { t_error.replace(nullptr); }

int cu_get_error_1(cu_error_t** err) {
  if (!err) return CU_ERR_INVALID;
  *err = copy(t_error.current);
  return *err ? CU_SUCCESS : CU_ERR_NOMEM;
}

int cu_pset_error_1(const cu_error_t* err) {
  if (!err) {
    t_error.replace(nullptr);
    return CU_SUCCESS;
  }
  // The copy is made before the slot is touched, so running out of memory leaves the thread's
  // existing error in place.
  cu_error_t* c = copy(err);
  if (!c) return CU_ERR_NOMEM;
  t_error.replace(c);
  return CU_SUCCESS;
}

void cu_rel_error_1(cu_error_t* err) {
  if (!err) return;
  free_fields(err);
  std::free(err);
}

// Types its inserts just as cu_vset_error_1 does, but gives the object to the caller and leaves
// the thread's slot alone. On CU_ERR_NOMEM *out is null.
int cu_vpkg_error_1(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                    int msgnum, const char* dflt, va_list ap) {
  if (!out) return CU_ERR_INVALID;
  cu_error_arg_t args[CU_MAX_ERROR_ARGS];
  va_list copy_ap;
  va_copy(copy_ap, ap);
  unsigned n = read_inserts(dflt, copy_ap, args);
  va_end(copy_ap);
  *out = build(code, ffdc_id, catalog, set, msgnum, dflt, args, n);
  return *out ? CU_SUCCESS : CU_ERR_NOMEM;
}

int cu_pkg_error_1(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                   int msgnum, const char* dflt, ...) {
  va_list ap;
  va_start(ap, dflt);
  int rc = cu_vpkg_error_1(out, code, ffdc_id, catalog, set, msgnum, dflt, ap);
  va_end(ap);
  return rc;
}

int cu_pkg_error(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                 int msgnum, const char* dflt, ...) {
  va_list ap;
  va_start(ap, dflt);
  int rc = cu_vpkg_error_1(out, code, ffdc_id, catalog, set, msgnum, dflt, ap);
  va_end(ap);
  return rc;
}

int cu_apkg_error_1(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                    int msgnum, const char* dflt, const cu_error_arg_t* args, unsigned count) {
  // Failures here are reported as -1 rather than as a CU_ERR code, and no error is set for the
  // thread. Once out is known to be valid it is nulled, so each later failure leaves null there.
  if (!out) return -1;
  *out = nullptr;
  if (count > CU_MAX_ERROR_ARGS || (count > 0 && !args)) return -1;
  for (unsigned i = 0; i < count; ++i)
    if (args[i].cu_arg_type < CU_ERROR_ARG_INT || args[i].cu_arg_type > CU_ERROR_ARG_VOID_PTR) return -1;
  *out = build(code, ffdc_id, catalog, set, msgnum, dflt, args, count);
  return *out ? 0 : -1;
}

int cu_get_errmsg_1(const cu_error_t* err, char** text) {
  if (!err || !text) return CU_ERR_INVALID;
  const char* dflt = err->cu_msg_default ? err->cu_msg_default : "";
  std::string fmt = dflt;
  if (err->cu_msg_cat && *err->cu_msg_cat) {
    // A null second argument makes setlocale report the message locale without changing it.
    const char* loc = std::setlocale(LC_MESSAGES, nullptr);
    fmt = kz::catalog::lookup(loc ? loc : "C", err->cu_msg_cat, err->cu_msg_set, err->cu_msg_num, dflt);
  }
  // The same limit as in copy, applied because the object is formatted directly and not rebuilt
  // first.
  unsigned count = err->cu_args ? (err->cu_arg_cnt > CU_MAX_ERROR_ARGS ? CU_MAX_ERROR_ARGS : err->cu_arg_cnt) : 0;
  std::string s = format_with(fmt, err->cu_args, count);
  *text = dup(s.c_str());
  return *text ? CU_SUCCESS : CU_ERR_NOMEM;
}

int cu_get_errmsg(const cu_error_t* err, char** text) { return cu_get_errmsg_1(err, text); }

int cu_fmt_errmsg_1(const char* format, const cu_error_arg_t* args, unsigned count, char** text) {
  if (!format || !text || count > CU_MAX_ERROR_ARGS || (count && !args)) return CU_ERR_INVALID;
  std::string s = format_with(format, args, count);
  *text = dup(s.c_str());
  return *text ? CU_SUCCESS : CU_ERR_NOMEM;
}

int cu_fmt_msg_1(const char* format, const kz_sd_element_t* inserts, unsigned count, char** text) {
  if (!format || !text || count > CU_MAX_ERROR_ARGS || (count && !inserts)) return CU_ERR_INVALID;
  cu_error_arg_t args[CU_MAX_ERROR_ARGS];
  // Holds the substitute texts for types without a direct insert form. It must outlive
  // format_with, because args keeps pointers into these strings.
  std::string texts[CU_MAX_ERROR_ARGS];
  for (unsigned i = 0; i < count; ++i) {
    const kz_value_t& v = inserts[i].value;
    cu_error_arg_t& a = args[i];
    switch (inserts[i].type) {
      case KZ_INT32: a.cu_arg_type = CU_ERROR_ARG_INT; a.cu_arg_value.cu_arg_int = v.val_int32; break;
      // Widened to long long because an unsigned 32-bit value such as 4294967295 does not fit the
      // signed 32-bit insert.
      case KZ_UINT32: a.cu_arg_type = CU_ERROR_ARG_LONG_LONG; a.cu_arg_value.cu_arg_long_long = v.val_uint32; break;
      case KZ_INT64: a.cu_arg_type = CU_ERROR_ARG_LONG_LONG; a.cu_arg_value.cu_arg_long_long = v.val_int64; break;
      case KZ_UINT64:
        a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
        a.cu_arg_value.cu_arg_long_long = static_cast<long long>(v.val_uint64);
        break;
      case KZ_FLOAT32: a.cu_arg_type = CU_ERROR_ARG_DOUBLE; a.cu_arg_value.cu_arg_double = v.val_float32; break;
      case KZ_FLOAT64: a.cu_arg_type = CU_ERROR_ARG_DOUBLE; a.cu_arg_value.cu_arg_double = v.val_float64; break;
      // The pointer is borrowed, not copied; the caller's text needs to last just until
      // format_with returns.
      case KZ_CHAR_PTR: a.cu_arg_type = CU_ERROR_ARG_CHAR_STR; a.cu_arg_value.cu_arg_char_str = v.ptr_char; break;
      default:
        texts[i] = "<value of type " + std::to_string(inserts[i].type) + ">";
        a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
        a.cu_arg_value.cu_arg_char_str = texts[i].data();
    }
  }
  std::string s = format_with(format, args, count);
  *text = dup(s.c_str());
  return *text ? CU_SUCCESS : CU_ERR_NOMEM;
}

void cu_rel_errmsg_1(char* text) { std::free(text); }
