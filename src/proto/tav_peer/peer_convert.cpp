#include "proto/tav_peer/peer_convert.h"

#include <utility>
#include <vector>

#include "proto/tav_peer/peer_header.h"

namespace tpeer {

namespace {

// Byte reversal over one buffer that converts each byte at most once and
// spends at most about two steps per byte.
class Swapper {
 public:
  Swapper(std::uint8_t* p, std::size_t len) : p_(p), len_(len), done_(len, false), budget_(2 * len + 64) {}

  bool fits(std::size_t off, std::size_t n) const { return off <= len_ && n <= len_ - off; }
  std::size_t len() const { return len_; }

  // Reverses the w bytes at off. Bytes already converted as a whole are left;
  // a field that overlaps converted bytes only in part, or lies outside, fails.
  int sw(std::size_t off, std::size_t w) {
    if (!fits(off, w)) return kMalformed;
    if (budget_ == 0) return kMalformed;
    --budget_;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < w; ++i) seen += done_[off + i] ? 1 : 0;
    if (seen == w) return kOk;
    if (seen != 0) return kMalformed;
    for (std::size_t i = 0; i < w / 2; ++i) std::swap(p_[off + i], p_[off + w - 1 - i]);
    for (std::size_t i = 0; i < w; ++i) done_[off + i] = true;
    return kOk;
  }
  int words(std::size_t off, std::size_t count, std::size_t w = 4) {
    for (std::size_t i = 0; i < count; ++i)
      if (int rc = sw(off + i * w, w)) return rc;
    return kOk;
  }
  // Reads in host order (after conversion); 0 outside.
  std::uint32_t u32(std::size_t off) const { return fits(off, 4) ? load_u32(p_ + off, kHostOrder) : 0; }
  std::uint16_t u16(std::size_t off) const { return fits(off, 2) ? load_u16(p_ + off, kHostOrder) : 0; }

 private:
  std::uint8_t* p_;
  std::size_t len_;
  std::vector<bool> done_;
  std::size_t budget_;
};

#define TRY(x)                     \
  do {                             \
    if (int rc_ = (x)) return rc_; \
  } while (0)

constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

int handle(Swapper& s, std::size_t off) {
  TRY(s.sw(off, 2));
  TRY(s.sw(off + 2, 2));
  return s.words(off + 4, 4);
}

int value(Swapper& s, std::size_t slot, std::uint32_t type, std::size_t area, std::size_t area_len, int depth);

// The out-of-line data of a pointer value at `off` of the area.
int value_data(Swapper& s, std::uint32_t type, std::uint32_t off, std::size_t area, std::size_t area_len,
               int depth) {
  if (off == kAbsent) return kOk;
  if (type == 12) return kCannotConvert;
  if (off > area_len) return kMalformed;
  std::size_t at = area + off, room = area_len - off;
  switch (type) {
    case 8: return kOk;
    case 9: return room < 4 ? kMalformed : s.sw(at, 4);
    case 10: return room < kHandleSize ? kMalformed : handle(s, at);
    // Nested anchors count from the start of the same data area as the outer
    // one: that is how the client library writes them and how every reader
    // here and in the managers resolves them (proto/rm_stream/values.h).
    case 11: {
      if (room < 8) return kMalformed;
      TRY(s.sw(at, 4));
      TRY(s.sw(at + 4, 4));
      std::uint32_t n = s.u32(at);
      if (n > (room - 8) / 16) return kMalformed;
      for (std::uint32_t i = 0; i < n; ++i) {
        // An element is {u32 data type, u32 spare, value}, as the client
        // protocol lays out structured data: its type is the first word.
        std::size_t e = at + 8 + 16 * std::size_t{i};
        TRY(s.sw(e, 4));
        TRY(s.sw(e + 4, 4));
        TRY(value(s, e + 8, s.u32(e), area, area_len, depth + 1));
      }
      return kOk;
    }
    default: {  // arrays 13 to 22
      if (room < 8) return kMalformed;
      TRY(s.sw(at, 4));
      TRY(s.sw(at + 4, 4));
      std::uint32_t n = s.u32(at);
      if (n > (room - 8) / 8) return kMalformed;
      std::uint32_t base = type - 13 + 2;
      for (std::uint32_t i = 0; i < n; ++i) TRY(value(s, at + 8 + 8 * std::size_t{i}, base, area, area_len, depth + 1));
      return kOk;
    }
  }
}

bool is_pointer_type(std::uint32_t type) { return type >= 8 && type <= 22; }

// The slot words of a value of `type` at `slot`.
int slot_words(Swapper& s, std::size_t slot, std::uint32_t type) {
  if (type == 2 || type == 3 || type == 6) return s.sw(slot, 4);
  if (type == 4 || type == 5 || type == 7) return s.sw(slot, 8);
  if (!is_pointer_type(type)) return kOk;
  TRY(s.sw(slot, 4));
  return s.sw(slot + 4, 4);
}

int value(Swapper& s, std::size_t slot, std::uint32_t type, std::size_t area, std::size_t area_len, int depth) {
  if (depth > 4) return kMalformed;
  TRY(slot_words(s, slot, type));
  if (!is_pointer_type(type)) return kOk;
  return value_data(s, type, s.u32(slot), area, area_len, depth);
}

// Conversion of one resource-manager command at `c` (from its header) within
// the swapper's buffer, at most `room` bytes long.
class RmCommand {
 public:
  RmCommand(Swapper& s, std::size_t c, std::size_t room) : s_(s), c_(c), len_(room) {}

  int run() {
    if (len_ < 8) return kMalformed;
    TRY(s_.sw(c_, 4));
    TRY(s_.sw(c_ + 4, 2));
    TRY(s_.sw(c_ + 6, 2));
    std::uint32_t l = s_.u32(c_);
    if (l < 8 || l > len_) return kMalformed;
    len_ = l;
    std::uint16_t code = s_.u16(c_ + 4);
    if (code < 0x4001 || code > 0x4024) return kCannotConvert;
    return body(code);
  }

 private:
  int f(std::size_t off, std::size_t w) { return off <= len_ && w <= len_ - off ? s_.sw(c_ + off, w) : kMalformed; }
  int w32(std::initializer_list<std::size_t> offs) {
    for (std::size_t o : offs) TRY(f(o, 4));
    return kOk;
  }
  std::uint32_t get(std::size_t off) const { return s_.u32(c_ + off); }
  int h(std::size_t off) { return off <= len_ && kHandleSize <= len_ - off ? handle(s_, c_ + off) : kMalformed; }
  // n entries of `size` bytes from `off`, each converted by `each`.
  template <class F>
  int list(std::size_t n_off, std::size_t off, std::size_t size, F each) {
    TRY(f(n_off, 4));
    std::uint32_t n = get(n_off);
    if (off > len_ || (size && n > (len_ - off) / size)) return kMalformed;
    for (std::uint32_t i = 0; i < n; ++i) TRY(each(off + size * std::size_t{i}));
    return kOk;
  }
  // The data area (u32 offset at 8, length at 12, both converted already).
  void area(std::size_t* at, std::size_t* len) const {
    std::uint32_t off = get(8), l = get(12);
    if (off == kAbsent || off > len_ || l > len_ - off) {
      *at = c_;
      *len = 0;
      return;
    }
    *at = c_ + off;
    *len = l;
  }
  int val(std::size_t slot_off, std::uint32_t type) {
    if (slot_off > len_ || 8 > len_ - slot_off) return kMalformed;
    std::size_t a, al;
    area(&a, &al);
    return value(s_, c_ + slot_off, type, a, al, 0);
  }
  int entries(std::size_t n_off, std::size_t off) {
    return list(n_off, off, 16, [this](std::size_t e) {
      TRY(f(e, 4));
      TRY(f(e + 4, 4));
      return val(e + 8, get(e + 4));
    });
  }

  int body(std::uint16_t code) {
    switch (code) {
      case 0x4001: return list(8, 12, kHandleSize, [this](std::size_t e) { return h(e); });
      case 0x4002:
        TRY(f(12, 2));
        return list(8, 14, 2, [this](std::size_t e) { return f(e, 2); });
      case 0x4003: return list(8, 14, 2, [this](std::size_t e) { return f(e, 2); });
      case 0x4008:
        TRY(w32({8}));
        TRY(h(12));
        TRY(w32({32}));
        TRY(h(36));
        TRY(w32({56, 60}));
        return list(64, 68, kHandleSize, [this](std::size_t e) { return h(e); });
      case 0x4009: case 0x4018: return w32({8});
      case 0x400a:
        return list(8, 12, 44, [this](std::size_t e) {
          TRY(f(e, 4));
          TRY(h(e + 4));
          return h(e + 24);
        });
      case 0x400b:
        return list(8, 12, 24, [this](std::size_t e) {
          TRY(h(e));
          return f(e + 20, 4);
        });
      case 0x400c: case 0x4013: case 0x401e: case 0x401f:
        return list(8, 12, 4, [this](std::size_t e) { return f(e, 4); });
      case 0x400d:
        TRY(w32({8, 12, 16, 20, 36}));
        TRY(val(24, get(16)));
        return entries(32, 40);
      case 0x400e:
        TRY(w32({8, 12, 16, 20}));
        TRY(val(24, get(16)));
        return list(32, 36, kHandleSize, [this](std::size_t e) { return h(e); });
      case 0x4010: return w32({8, 12});
      // The match set's id is one u64 (the record's index low, its sequence high).
      case 0x4024: return f(8, 8);
      case 0x4011: case 0x4016: case 0x401d:
        TRY(w32({8, 12, 16, 20, 24, 28}));
        return val(32, get(24));
      case 0x4014:
        TRY(w32({8, 12, 20}));
        return entries(16, 24);
      case 0x4015:
        TRY(w32({8, 12, 16, 20, 36}));
        TRY(val(24, get(16)));
        return list(32, 40, 8, [this](std::size_t e) { return f(e, 8); });
      case 0x4017: case 0x401a: case 0x401c:
        TRY(w32({8, 12, 16, 20}));
        return val(24, get(16));
      case 0x4020:
        TRY(f(8, 2));
        TRY(f(10, 2));
        return list(12, 16, 8, [this](std::size_t e) { return w32({e, e + 4}); });
      case 0x4021:
        TRY(f(8, 2));
        TRY(f(10, 2));
        return list(12, 16, 4, [this](std::size_t e) { return f(e, 4); });
      case 0x4023:
        TRY(f(8, 8));
        return w32({16});
      default: return kOk;  // header only
    }
  }

  Swapper& s_;
  std::size_t c_, len_;
};

int command_group(Swapper& s) {
  constexpr std::size_t kHead = 56;
  if (s.len() < kHead) return kMalformed;
  for (std::size_t o : {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48}) TRY(s.sw(o, 4));
  std::size_t len = s.u32(0) & 0x00FFFFFFu;
  if (len < kHead || len > s.len()) return kMalformed;
  std::uint32_t n = s.u32(20);
  if (n > (len - kHead) / 8) return kMalformed;
  for (std::uint32_t i = 0; i < n; ++i) TRY(s.sw(kHead + 8 * std::size_t{i}, 4));
  // The data at the offset in 40 is what the group's commands share: the
  // client's select string, bytes (the header builder puts it there); it is
  // not a locale record, whose words would be converted. The target list at
  // 48 is the sender's and is never read here (the receiver makes its own).
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t off = s.u32(kHead + 8 * std::size_t{i});
    if (off > len) return kMalformed;
    RmCommand c(s, off, len - off);
    TRY(c.run());
  }
  return kOk;
}

// n u32 at `n_off` and n u32 from `from`, after `count` u32 words from `first`.
int words_then_list_from(Swapper& s, std::size_t first, std::size_t count, std::size_t n_off, std::size_t from) {
  TRY(s.words(first, count));
  std::uint32_t n = s.u32(n_off);
  if (from > s.len() || n > (s.len() - from) / 4) return kMalformed;
  return s.words(from, n);
}

int indirect(Swapper& s, std::uint8_t kind) {
  switch (kind) {
    case 1:
      // The byte at 28 is the expression's attribute kind letter.
      TRY(s.words(0, 7));
      return words_then_list_from(s, 32, 4, 44, 48);
    case 2: {
      for (std::size_t o : {0, 4, 8, 16, 20}) TRY(s.sw(o, 4));
      std::uint32_t end = s.u32(0), start = s.u32(16), n = s.u32(20);
      if (n > (s.len() - 24) / 4) return kMalformed;
      TRY(s.words(24, n));
      if (end > s.len() || start > end) return kMalformed;
      return s.words(start, (end - start) / 4);
    }
    case 3:
      // The byte at 20 is the attribute kind letter.
      TRY(s.words(0, 5));
      return words_then_list_from(s, 24, 2, 28, 32);
    case 6: case 7:
      TRY(s.words(0, 4));
      return s.sw(16, 2);
    case 8: case 10: return s.words(0, 5);
    case 9: {
      for (std::size_t o : {0, 4, 8, 12, 20}) TRY(s.sw(o, 4));
      std::uint32_t n = s.u32(20);
      if (s.len() < 24 || n > (s.len() - 24) / 16) return kMalformed;
      for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t e = 24 + 16 * std::size_t{i};
        TRY(s.sw(e, 2));
        TRY(s.sw(e + 2, 2));
        TRY(s.sw(e + 8, 4));
      }
      return kOk;
    }
    case 11:
      // The byte at 20 is the kind letter; the word at 28 is not used.
      TRY(s.words(0, 5));
      return s.sw(24, 4);
    default: return kCannotConvert;
  }
}

}  // namespace

int convert_pmc(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.sw(0, 2));
  TRY(s.sw(2, 2));
  TRY(s.sw(6, 2));
  TRY(s.sw(8, 4));
  TRY(s.sw(12, 4));
  std::uint32_t m = s.u32(12);
  if (len < 16 || m > (len - 16) / 4) return kMalformed;
  return s.words(16, m);
}

int convert_locinfo(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.sw(0, 4));
  return s.words(8, 7);
}

int convert_credinfo(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  return s.words(0, 5);
}

int convert_prh(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  return s.words(0, 2);
}

int convert_prt(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.words(0, 3));
  TRY(s.sw(12, 2));
  TRY(s.sw(14, 2));
  return s.sw(16, 8);
}

int convert_rh(std::uint8_t* array, std::size_t n, std::size_t len) {
  if (n > len / kHandleSize) return kMalformed;
  Swapper s(array, len);
  for (std::size_t i = 0; i < n; ++i) TRY(handle(s, i * kHandleSize));
  return kOk;
}

int convert_pmr(std::uint8_t* array, std::size_t n, std::size_t len) {
  if (n > len / kPmrSize) return kMalformed;
  Swapper s(array, len);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t e = i * kPmrSize;
    TRY(handle(s, e));
    TRY(s.sw(e + 20, 2));
    TRY(s.sw(e + 22, 2));
  }
  return kOk;
}

int convert_psr(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.words(0, 4));
  return s.sw(16, 8);
}

int convert_prr(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.words(0, 3));
  return s.sw(12, 2);
}

int convert_ppdr(std::uint8_t* rec, std::size_t len, bool long_form) {
  Swapper s(rec, len);
  TRY(s.words(0, 4, 2));
  std::size_t ids;
  if (long_form) {
    TRY(s.sw(8, 4));
    TRY(s.sw(12, 4));
    TRY(s.sw(16, 8));
    ids = kPpdrLongFixed;
  } else {
    TRY(s.sw(8, 8));
    ids = kPpdrShortFixed;
  }
  std::uint16_t n = s.u16(2);
  if (n > (len - ids) / 8) return kMalformed;
  return s.words(ids, n, 8);
}

int convert_pav(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  return s.words(0, 4);
}

int convert_pclr(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.sw(0, 2));
  TRY(s.sw(2, 2));
  std::uint16_t n = s.u16(0);
  if (n > (len - 4) / kPclrEntry) return kMalformed;
  for (std::uint16_t i = 0; i < n; ++i) {
    std::size_t e = 4 + kPclrEntry * i;
    TRY(s.sw(e, 4));
    TRY(s.sw(e + 4, 4));
    TRY(s.sw(e + 8, 2));
    TRY(s.sw(e + 10, 2));
  }
  return kOk;
}

int convert_pfc(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.words(0, 2));
  TRY(s.sw(8, 2));
  return s.sw(10, 2);
}

int convert_cdef(std::uint8_t* rec, std::size_t len) {
  Swapper s(rec, len);
  TRY(s.words(0, 3));
  return s.words(12, 6, 2);
}

int convert_commands(std::uint8_t* section, std::size_t len, std::uint8_t kind) {
  Swapper s(section, len);
  if (kind == 4) return command_group(s);
  return indirect(s, kind);
}

int convert_rm_command(std::uint8_t* cmd, std::size_t len) {
  Swapper s(cmd, len);
  RmCommand c(s, 0, len);
  return c.run();
}

int convert_value(std::uint8_t* slot, std::uint32_t type, std::uint8_t* area, std::size_t area_len) {
  Swapper ss(slot, 8);
  TRY(slot_words(ss, 0, type));
  if (!is_pointer_type(type)) return kOk;
  Swapper sa(area, area_len);
  return value_data(sa, type, ss.u32(0), 0, area_len, 0);
}

int convert_message(Message* m) {
  std::uint8_t kind = m->first().kind;
  for (std::size_t i = 0; i < m->frags.size(); ++i) {
    std::uint8_t* d = m->frags[i].data() + kHeaderSize;
    std::size_t n = m->data_len(i);
    const Header& h = m->headers[i];
    switch (kind) {
      case kSamiResponse:
        if (i == 0) TRY(convert_psr(d, n));
        if (h.rh_count) {
          std::size_t room = m->frags[i].size() - h.rh_offset;
          TRY(convert_rh(m->frags[i].data() + h.rh_offset, h.rh_count, room));
        }
        break;
      case kReject: if (i == 0) TRY(convert_prr(d, n)); break;
      case kMnPdShort: TRY(convert_ppdr(d, n, false)); break;
      case kMnPdLong: TRY(convert_ppdr(d, n, true)); break;
      case kActiveVersion: if (i == 0) TRY(convert_pav(d, n)); break;
      case kClassList: TRY(convert_pclr(d, n)); break;
      case kCdefFetch: if (i == 0) TRY(convert_pfc(d, n)); break;
      case kCdefReply: TRY(convert_cdef(d, n)); break;
      default: break;
    }
  }
  return kOk;
}

}  // namespace tpeer
