#include "proto/cas/items_codec.h"

#include <cstdlib>
#include <cstring>

#include "proto/cas/cas_messages.h"

using namespace cas;

namespace {

int param(const char *func, int pos) { return fail(23, kMsgLibParam, func, pos, 0u); }
int bad_data() { return fail(4, kMsgBadData); }
int repeated() { return fail(4, kMsgRepeatedField); }
int no_memory(const char *func, std::size_t bytes) {
  return fail(6, kMsgLibMemory, func, static_cast<int>(bytes));
}

std::size_t slen(const char *s) { return s != nullptr ? std::strlen(s) + 1 : 0; }

// A growable buffer that starts at the estimate.
int start(cas_outbuf *out, std::size_t estimate, const char *func) {
  out->base = static_cast<unsigned char *>(std::calloc(1, estimate > 0 ? estimate : 1));
  out->cursor = 0;
  out->capacity = estimate > 0 ? estimate : 1;
  out->grow = true;
  return out->base != nullptr ? 0 : no_memory(func, estimate);
}

// The sub-cursor over a byte-stream item's value; the outer cursor moves past it.
int enter_block(cas_cursor *cur, cas_cursor *inner, std::size_t *length) {
  cas_cursor c = *cur;
  std::size_t n = 0;
  int rc = cas__unmarshal_length(&c, &n);
  if (rc != 0) return rc;
  inner->pos = c.pos;
  inner->end = c.pos + n;
  c.pos += n;
  *cur = c;
  *length = n;
  return 0;
}

}  // namespace

// ---- error block

std::size_t cas__marshal_errblock_memcalc(const cu_error_t *err) {
  if (err == nullptr) return 0;
  std::size_t n = 65 + slen(err->cu_msg_cat) + 26 + slen(err->cu_msg_default) + 10 + slen(err->cu_ffdc_id);
  for (std::uint32_t i = 0; err->cu_args != nullptr && i < err->cu_arg_cnt; i++) {
    const cu_error_arg_t &a = err->cu_args[i];
    switch (a.cu_arg_type) {
      case CU_ERROR_ARG_INT:
      case CU_ERROR_ARG_LONG:
      case CU_ERROR_ARG_VOID_PTR:
        n += 10;
        break;
      case CU_ERROR_ARG_LONG_LONG:
      case CU_ERROR_ARG_DOUBLE:
        n += 14;
        break;
      case CU_ERROR_ARG_CHAR_STR:
        n += 7 + slen(a.cu_arg_value.cu_arg_char_str);
        break;
      default:
        break;
    }
  }
  return n + 2;
}

int cas__encode_errblock(const cu_error_t *err, unsigned char **block, std::size_t *length) {
  if (err == nullptr) return param("cas__encode_errblock", 1);
  if (block == nullptr || length == nullptr) return param("cas__encode_errblock", 2);
  cas_outbuf out{};
  int rc = start(&out, cas__marshal_errblock_memcalc(err), "cas__encode_errblock");
  if (rc != 0) return rc;
  std::uint32_t count = err->cu_args != nullptr ? err->cu_arg_cnt : 0;
  if (count > kMaxErrorArgs) count = kMaxErrorArgs;
  rc = cas__marshal_32int(kTagErrId, static_cast<std::uint32_t>(err->cu_error_id), &out);
  if (rc == 0) rc = cas__marshal_string(kTagErrFfdcId, err->cu_ffdc_id, &out);
  if (rc == 0) rc = cas__marshal_string(kTagErrCatalog, err->cu_msg_cat, &out);
  if (rc == 0) rc = cas__marshal_32int(kTagErrSet, static_cast<std::uint32_t>(err->cu_msg_set), &out);
  if (rc == 0) rc = cas__marshal_32int(kTagErrMsgNum, static_cast<std::uint32_t>(err->cu_msg_num), &out);
  if (rc == 0) rc = cas__marshal_string(kTagErrDefault, err->cu_msg_default, &out);
  if (rc == 0) rc = cas__marshal_32int(kTagErrArgCount, count, &out);
  for (std::uint32_t i = 0; rc == 0 && i < count; i++) {
    const cu_error_arg_t &a = err->cu_args[i];
    switch (a.cu_arg_type) {
      case CU_ERROR_ARG_INT:
        rc = cas__marshal_32int(kTagErrArgInt, static_cast<std::uint32_t>(a.cu_arg_value.cu_arg_int), &out);
        break;
      case CU_ERROR_ARG_LONG:
        rc = cas__marshal_32int(kTagErrArgLong, static_cast<std::uint32_t>(a.cu_arg_value.cu_arg_long), &out);
        break;
      case CU_ERROR_ARG_LONG_LONG:
        rc = cas__marshal_64int(kTagErrArgLongLong, static_cast<std::uint64_t>(a.cu_arg_value.cu_arg_long_long),
                                &out);
        break;
      case CU_ERROR_ARG_DOUBLE:
        rc = cas__marshal_64int(kTagErrArgDouble, 0, &out);
        break;
      case CU_ERROR_ARG_CHAR_STR:
        rc = cas__marshal_string(kTagErrArgString, a.cu_arg_value.cu_arg_char_str, &out);
        break;
      case CU_ERROR_ARG_VOID_PTR:
        rc = cas__marshal_32int(
            kTagErrArgPointer,
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(a.cu_arg_value.cu_arg_void_ptr)), &out);
        break;
      default:
        break;
    }
  }
  if (rc != 0) {
    cas__safe_free(out.base, out.capacity);
    return rc;
  }
  *block = out.base;
  *length = out.cursor;
  return 0;
}

int cas__marshal_errblock(std::uint16_t tag, const cu_error_t *err, cas_outbuf *out) {
  if (err == nullptr) return cas__marshal_bytestream(tag, nullptr, 0, out);
  unsigned char *block = nullptr;
  std::size_t n = 0;
  int rc = cas__encode_errblock(err, &block, &n);
  if (rc != 0) return rc;
  rc = cas__marshal_bytestream(tag, block, n, out);
  cas__safe_free(block, n);
  return rc;
}

namespace {

struct ErrFields {
  std::uint32_t id = 0, set = 0, num = 0, count = 0;
  char *ffdc = nullptr, *cat = nullptr, *dflt = nullptr;
  cu_error_arg_t *args = nullptr;
  std::uint32_t filled = 0;
  unsigned seen = 0;  // bit per fixed field 0xCEB1 .. 0xCEB7

  ~ErrFields() {
    std::free(ffdc);
    std::free(cat);
    std::free(dflt);
    for (std::uint32_t i = 0; args != nullptr && i < filled; i++)
      if (args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR) std::free(args[i].cu_arg_value.cu_arg_char_str);
    std::free(args);
  }
};

int read_string(cas_cursor *c, char **field) {
  std::size_t n = 0;
  return cas__unmarshal_string(c, &n, field);
}

int read_arg(cas_cursor *c, std::uint16_t tag, ErrFields *f) {
  if (!(f->seen & (1u << (kTagErrArgCount - kTagErrId))) || f->filled >= f->count)
    return fail(4, kMsgTooManyArgs);
  cu_error_arg_t &a = f->args[f->filled];
  std::uint32_t v32 = 0;
  std::uint64_t v64 = 0;
  int rc = 0;
  switch (tag) {
    case kTagErrArgInt:
      rc = cas__unmarshal_32int(c, &v32);
      a.cu_arg_type = CU_ERROR_ARG_INT;
      a.cu_arg_value.cu_arg_int = static_cast<std::int32_t>(v32);
      break;
    case kTagErrArgLong:
      rc = cas__unmarshal_32int(c, &v32);
      a.cu_arg_type = CU_ERROR_ARG_LONG;
      a.cu_arg_value.cu_arg_long = static_cast<std::int32_t>(v32);
      break;
    case kTagErrArgLongLong:
      rc = cas__unmarshal_64int(c, &v64);
      a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
      a.cu_arg_value.cu_arg_long_long = static_cast<long long>(v64);
      break;
    case kTagErrArgDouble:
      rc = cas__unmarshal_64int(c, &v64);
      a.cu_arg_type = CU_ERROR_ARG_DOUBLE;
      a.cu_arg_value.cu_arg_double = 0.0;
      break;
    case kTagErrArgString: {
      char *s = nullptr;
      rc = read_string(c, &s);
      a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
      a.cu_arg_value.cu_arg_char_str = s;
      break;
    }
    default:  // kTagErrArgPointer
      rc = cas__unmarshal_32int(c, &v32);
      a.cu_arg_type = CU_ERROR_ARG_VOID_PTR;
      a.cu_arg_value.cu_arg_void_ptr = reinterpret_cast<void *>(static_cast<std::uintptr_t>(v32));
      break;
  }
  if (rc != 0) {
    a = cu_error_arg_t{};
    return rc;
  }
  f->filled++;
  return 0;
}

}  // namespace

int cas__unmarshal_errblock(cas_cursor *cur, std::size_t *length, cu_error_t **err) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_errblock(1)", 1);
  if (length == nullptr) return param("cas__unmarshal_errblock(1)", 2);
  if (err == nullptr) return param("cas__unmarshal_errblock(1)", 3);
  *err = nullptr;
  cas_cursor outer = *cur, c{};
  std::size_t n = 0;
  int rc = enter_block(&outer, &c, &n);
  if (rc != 0) return rc;
  ErrFields f;
  while (c.pos < c.end) {
    std::uint16_t tag = 0;
    if ((rc = cas__unmarshal_tag(&c, &tag)) != 0) return rc;
    if (tag >= kTagErrId && tag <= kTagErrArgCount) {
      unsigned bit = 1u << (tag - kTagErrId);
      if (f.seen & bit) return repeated();
      f.seen |= bit;
      switch (tag) {
        case kTagErrId: rc = cas__unmarshal_32int(&c, &f.id); break;
        case kTagErrFfdcId: rc = read_string(&c, &f.ffdc); break;
        case kTagErrCatalog: rc = read_string(&c, &f.cat); break;
        case kTagErrSet: rc = cas__unmarshal_32int(&c, &f.set); break;
        case kTagErrMsgNum: rc = cas__unmarshal_32int(&c, &f.num); break;
        case kTagErrDefault: rc = read_string(&c, &f.dflt); break;
        default:
          rc = cas__unmarshal_32int(&c, &f.count);
          if (rc == 0 && f.count > kMaxErrorArgs) return bad_data();
          if (rc == 0 && f.count > 0) {
            f.args = static_cast<cu_error_arg_t *>(std::calloc(f.count, sizeof(cu_error_arg_t)));
            if (f.args == nullptr) return no_memory("cas__unmarshal_errblock(2)", f.count * sizeof(cu_error_arg_t));
          }
          break;
      }
    } else if (tag >= kTagErrArgInt && tag <= kTagErrArgPointer) {
      rc = read_arg(&c, tag, &f);
    } else if (tag < kTagErrId) {
      return bad_data();
    } else {
      rc = cas__skip_item(&c);  // a field of a newer peer
    }
    if (rc != 0) return rc;
  }
  // Arguments of reserved types take a slot without an item; they read as 0.
  cu_error_t *obj = nullptr;
  if (cu_apkg_error_1(&obj, static_cast<int>(f.id), f.ffdc, f.cat, static_cast<int>(f.set), static_cast<int>(f.num),
                      f.dflt, f.args, f.count) != 0)
    return fail(23, kMsgLibInternal, "cu_apkg_errpr", -1, "cas__unmarshal_errblock");
  *cur = outer;
  *length = n;
  *err = obj;
  return 0;
}

// ---- security key

std::size_t cas__marshal_seckey_memcalc(const hba_skey *key) {
  if (key == nullptr || key->hsk_key == nullptr || key->hsk_length <= 0) return 0;
  return static_cast<std::size_t>(key->hsk_length) + 16;
}

int cas__encode_seckey(const hba_skey *key, unsigned char **block, std::size_t *length) {
  if (key == nullptr || key->hsk_key == nullptr || key->hsk_length <= 0) return param("cas__encode_seckey", 1);
  if (block == nullptr || length == nullptr) return param("cas__encode_seckey", 2);
  cas_outbuf out{};
  int rc = start(&out, static_cast<std::size_t>(key->hsk_length) + 24, "cas__encode_seckey");
  if (rc != 0) return rc;
  out.grow = false;
  rc = cas__marshal_32int(kTagKeyType, key->hsk_type, &out);
  if (rc == 0) rc = cas__marshal_bytestream(kTagKeyBytes, key->hsk_key, static_cast<std::size_t>(key->hsk_length), &out);
  if (rc != 0) {
    cas__safe_free(out.base, out.capacity);
    return rc;
  }
  *block = out.base;
  *length = out.cursor;
  return 0;
}

int cas__marshal_seckey(std::uint16_t tag, const hba_skey *key, cas_outbuf *out) {
  if (cas__marshal_seckey_memcalc(key) == 0) return 0;
  unsigned char *block = nullptr;
  std::size_t n = 0;
  int rc = cas__encode_seckey(key, &block, &n);
  if (rc != 0) return rc;
  rc = cas__marshal_bytestream(tag, block, n, out);
  cas__safe_free(block, n);
  return rc;
}

int cas__unmarshal_seckey(cas_cursor *cur, std::size_t *length, hba_skey *key) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_seckey", 1);
  if (length == nullptr) return param("cas__unmarshal_seckey", 2);
  if (key == nullptr) return param("cas__unmarshal_seckey", 3);
  *key = hba_skey{};
  cas_cursor outer = *cur, c{};
  std::size_t n = 0;
  int rc = enter_block(&outer, &c, &n);
  if (rc != 0) return rc;
  bool have_type = false;
  hba_skey k{};
  while (c.pos < c.end && rc == 0) {
    std::uint16_t tag = 0;
    if ((rc = cas__unmarshal_tag(&c, &tag)) != 0) break;
    if (tag == kTagKeyType) {
      if (have_type) { rc = repeated(); break; }
      have_type = true;
      rc = cas__unmarshal_32int(&c, &k.hsk_type);
    } else if (tag == kTagKeyBytes) {
      if (k.hsk_key != nullptr) { rc = repeated(); break; }
      std::size_t kl = 0;
      rc = cas__unmarshal_bytestream(&c, &kl, &k.hsk_key);
      k.hsk_length = static_cast<std::int32_t>(kl);
    } else if (tag < kTagKeyType) {
      rc = bad_data();
    } else {
      rc = cas__skip_item(&c);  // a field of a newer peer
    }
  }
  if (rc != 0) {
    cas__safe_free(k.hsk_key, static_cast<std::size_t>(k.hsk_length));
    return rc;
  }
  *key = k;
  *cur = outer;
  *length = n;
  return 0;
}

// ---- host id list

std::size_t cas__marshal_hostidlist_memcalc(const hba_hostidlist *list) {
  if (list == nullptr) return 0;
  std::size_t n = 12;
  for (std::uint32_t i = 0; list->hil_entries != nullptr && i < list->hil_count; i++)
    n += 16 + slen(list->hil_entries[i].hid_name);
  return n;
}

int cas__marshal_hostidlist(std::uint16_t tag, const hba_hostidlist *list, cas_outbuf *out) {
  std::uint32_t count = list != nullptr && list->hil_entries != nullptr ? list->hil_count : 0;
  std::size_t before = out != nullptr ? out->cursor : 0;
  int rc = cas__marshal_tag(tag, out);
  if (rc == 0) rc = cas__marshal_32int(kTagHostCount, count, out);
  for (std::uint32_t i = 0; rc == 0 && i < count; i++) {
    rc = cas__marshal_32int(kTagHostType, list->hil_entries[i].hid_type, out);
    if (rc == 0) rc = cas__marshal_string(kTagHostName, list->hil_entries[i].hid_name, out);
  }
  if (rc == 0) rc = cas__marshal_tag(kTagHostEnd, out);
  if (rc != 0 && out != nullptr) out->cursor = before;
  return rc;
}

void cas__release_hostidlist(hba_hostidlist *list, int free_list) {
  if (list == nullptr) return;
  for (std::uint32_t i = 0; list->hil_entries != nullptr && i < list->hil_count; i++) {
    hba_hostid &e = list->hil_entries[i];
    cas__safe_free(e.hid_name, e.hid_name != nullptr ? std::strlen(e.hid_name) : 0);
  }
  cas__safe_free(list->hil_entries, sizeof(hba_hostid) * list->hil_count);
  list->hil_entries = nullptr;
  list->hil_count = 0;
  if (free_list) std::free(list);
}

int cas__unmarshal_hostidlist(cas_cursor *cur, hba_hostidlist *list) {
  if (cur == nullptr || cur->pos == nullptr) return fail(4, kMsgLibParam, "cas__unmarshal_hostidlist", 1, 0u);
  if (list == nullptr) return fail(4, kMsgLibParam, "cas__unmarshal_hostidlist", 2, 0u);
  *list = hba_hostidlist{};
  cas_cursor c = *cur;
  hba_hostidlist l{};
  bool have_count = false;
  std::uint32_t types = 0;  // entries whose type was read
  bool named = true;        // the current entry has its name
  int rc = 0;
  for (;;) {
    std::uint16_t tag = 0;
    if ((rc = cas__unmarshal_tag(&c, &tag)) != 0) break;
    if (tag == kTagHostEnd) {
      // Every announced entry must be there, each with its type and name: an
      // entry without them names no host, yet would be tried as one.
      if (!have_count || types != l.hil_count || !named) rc = bad_data();
      break;
    }
    if (tag == kTagHostCount) {
      if (have_count) { rc = repeated(); break; }
      have_count = true;
      std::uint32_t n = 0;
      if ((rc = cas__unmarshal_32int(&c, &n)) != 0) break;
      // Each entry takes at least 16 bytes: a count beyond the data is a lie.
      if (n > kMaxHostIds || n > c.left() / 16) { rc = bad_data(); break; }
      if (n > 0) {
        l.hil_entries = static_cast<hba_hostid *>(std::calloc(n, sizeof(hba_hostid)));
        if (l.hil_entries == nullptr) { rc = no_memory("cas__unmarshal_hostidlist", n * sizeof(hba_hostid)); break; }
      }
      l.hil_count = n;
    } else if (tag == kTagHostType) {
      // A type beyond the announced count (none announced: 0) names an
      // entry the list has no room for.
      if (types >= l.hil_count) { rc = fail(23, kMsgBadData); break; }
      if (!named) { rc = bad_data(); break; }
      std::uint32_t t = 0;
      if ((rc = cas__unmarshal_32int(&c, &t)) != 0) break;
      if (t < 1 || t > kHostTypeMax) { rc = bad_data(); break; }
      l.hil_entries[types++].hid_type = t;
      named = false;
    } else if (tag == kTagHostName) {
      if (types == 0 || named) { rc = types == 0 ? bad_data() : repeated(); break; }
      hba_hostid &e = l.hil_entries[types - 1];
      std::size_t n = 0;
      if ((rc = cas__unmarshal_string(&c, &n, &e.hid_name)) != 0) break;
      if (e.hid_name == nullptr) { rc = bad_data(); break; }
      e.hid_length = static_cast<std::int32_t>(n);
      named = true;
    } else if (tag < kTagHostCount) {
      rc = bad_data();
      break;
    } else if ((rc = cas__skip_item(&c)) != 0) {  // a field of a newer peer
      break;
    }
  }
  if (rc != 0) {
    cas__release_hostidlist(&l, 0);
    return rc;
  }
  *list = l;
  *cur = c;
  return 0;
}
