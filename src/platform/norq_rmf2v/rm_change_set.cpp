// The change-set bytes of a versioned update (format 1), the same on every
// node whatever its byte order: everything big-endian.
//   0 "NQVU"   4 u16 format 1   6 u16 flags (bit 0: a whole configuration)
//   8 u64 base version   16 u64 new version   24 u32 active product version
//  28 u32 object-version count m, m x {u32 object id, u64 version}
//     u32 change count n, n changes:
//       u8 kind (1 add, 2 change, 3 delete, 4 class, 5 file, 6 clear), u8 0,
//       u16 0, u32 object id, then by kind:
//         1, 2: 20-byte handle (five words: u16 header, u16 location, 4 x u32),
//               u32 value count, values
//         3:    the handle
//         4:    u32 value count, values
//         5:    u8 1 present / 0 removed, u32 length, the bytes
//         6:    nothing
//   value: i32 id, u32 type, then the value of that type:
//     numbers 8 bytes (32-bit types in the low half); KZ_NONE 8 bytes;
//     text, binary, byte string: u32 length (0xFFFFFFFF absent), bytes;
//     handle: u8 present, 20 bytes; structured data: u32 count, count x {u32
//     type, value}; arrays: u32 count, count values of the element type.
//   Nesting is at most four levels; every length and count is checked against
//   the bytes that remain.
#include <cstdlib>
#include <cstring>

#include "platform/norq_rmf2v/rm_verupd.h"

namespace norq_rmf2v {

namespace {

constexpr std::uint32_t kMagic = 0x4E515655;  // "NQVU"
// Stands for a null pointer in a length or count field, which keeps an absent text apart from an
// empty one, whose length is 0.
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
// Caps an element count read from the input at 16777216 before it sizes an allocation.
constexpr std::uint32_t kMaxCount = 1u << 24;

// Grows the encoded bytes. The wider writers split their value by shifts and end in u8, so the
// high byte comes first on any host: u16(0x1234) appends 0x12, then 0x34.
struct Out {
  std::vector<std::uint8_t> b;
  void u8(std::uint8_t v) { b.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  void handle(const kz_resource_handle_t& h) {
    u16(h.header);
    u16(h.location);
    u32(h.id1);
    u32(h.id2);
    u32(h.id3);
    u32(h.id4);
  }
};

// A reading position over bytes it does not own. ok is sticky: after one failed read the later
// ones return 0 and do not advance, so a caller may read several fields and test ok once, before
// it relies on them.
struct In {
  const std::uint8_t* p;
  std::size_t n, at = 0;
  bool ok = true;
  bool need(std::size_t k) {
    // at never passes n, so the subtraction cannot wrap, while at + k could for a large k. With n
    // 10 and at 8, a need of 3 fails because only 2 bytes remain.
    if (!ok || k > n - at) return ok = false;
    return true;
  }
  std::uint8_t u8() { return need(1) ? p[at++] : 0; }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    std::uint16_t v = static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
    at += 2;
    return v;
  }
  std::uint32_t u32() {
    // The high half is read in a statement of its own: the operands of | have no fixed order of
    // evaluation, and two reads in one expression could swap the halves.
    std::uint32_t hi = u16();
    return hi << 16 | u16();
  }
  std::uint64_t u64() {
    std::uint64_t hi = u32();
    return hi << 32 | u32();
  }
  kz_resource_handle_t handle() {
    kz_resource_handle_t h{};
    h.header = u16();
    h.location = u16();
    h.id1 = u32();
    h.id2 = u32();
    h.id3 = u32();
    h.id4 = u32();
    return h;
  }
  std::size_t left() const { return n - at; }
};

bool is_number(std::uint32_t t) { return t >= KZ_INT32 && t <= KZ_FLOAT64; }
bool is_array(std::uint32_t t) { return t >= KZ_INT32_ARRAY && t <= KZ_SD_PTR_ARRAY; }

// Writes a value without its type; the caller has written that, or the array type implies it. A
// top value has depth 1 and elements are one deeper than their container, so a number inside three
// nested containers is at depth 4 and still fits.
bool put(Out& o, std::uint32_t type, const kz_value_t& v, int depth) {
  if (depth > 4) return false;
  if (type == KZ_NONE || is_number(type)) {
    // A 32-bit type is taken through its 32-bit member, so the other half of the union never
    // reaches the output. An int32 of -1 becomes 00000000FFFFFFFF: it is not sign-extended.
    std::uint64_t bits = type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32 ? v.val_uint32 : v.val_uint64;
    o.u64(bits);
    return true;
  }
  switch (type) {
    case KZ_CHAR_PTR:
      if (!v.ptr_char) {
        o.u32(kAbsent);
      } else {
        std::size_t len = std::strlen(v.ptr_char);
        o.u32(static_cast<std::uint32_t>(len));
        o.bytes(v.ptr_char, len);
      }
      return true;
    case KZ_BINARY_PTR: case KZ_SBS_PTR:
      if (!v.ptr_binary) {
        o.u32(kAbsent);
      } else {
        o.u32(v.ptr_binary->length);
        o.bytes(v.ptr_binary->data, v.ptr_binary->length);
      }
      return true;
    case KZ_RSRC_HANDLE_PTR:
      o.u8(v.ptr_rsrc_handle ? 1 : 0);
      // An absent handle still takes its 20 bytes, as zeros, so the field is 21 bytes long in both
      // cases and the reader can take it whole before looking at the flag.
      o.handle(v.ptr_rsrc_handle ? *v.ptr_rsrc_handle : kz_resource_handle_t{});
      return true;
    case KZ_SD_PTR: {
      const kz_structured_data_t* sd = v.ptr_sd;
      std::uint32_t count = sd ? sd->count : 0;
      // A null pointer is written as absent and an empty container as 0; the loop below runs for
      // neither.
      o.u32(sd ? count : kAbsent);
      for (std::uint32_t i = 0; i < count; ++i) {
        o.u32(sd->elements[i].type);
        if (!put(o, sd->elements[i].type, sd->elements[i].value, depth + 1)) return false;
      }
      return true;
    }
    default:
      if (!is_array(type)) return false;
      {
        const kz_array_t* a = v.ptr_array;
        std::uint32_t count = a ? a->count : 0;
        o.u32(a ? count : kAbsent);
        // The array type is the index into the table, which is why is_array has to pass first.
        // Elements carry no type of their own in the bytes.
        std::uint32_t et = cu_dtc_base_types_1[type];
        for (std::uint32_t i = 0; i < count; ++i)
          if (!put(o, et, a->elements[i], depth + 1)) return false;
        return true;
      }
  }
}

void free_got(std::uint32_t type, kz_value_t v);

// Reads what put wrote, into newly allocated memory that the caller releases with free_got. The
// pointer is stored only once its block is complete, so after a failure *v holds nothing to
// release and the partial blocks are already freed.
bool get(In& in, std::uint32_t type, kz_value_t* v, int depth) {
  std::memset(v, 0, sizeof *v);
  if (depth > 4) return in.ok = false;
  if (type == KZ_NONE || is_number(type)) {
    // All 8 bytes are consumed for a 32-bit type as well, and its upper half is dropped.
    std::uint64_t bits = in.u64();
    if (type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32) v->val_uint32 = static_cast<std::uint32_t>(bits);
    else v->val_uint64 = bits;
    return in.ok;
  }
  switch (type) {
    case KZ_CHAR_PTR: {
      std::uint32_t len = in.u32();
      // The value stays null from the memset above, and the result is true unless the read itself
      // failed.
      if (len == kAbsent) return in.ok;
      if (!in.need(len)) return false;
      // len + 1 cannot wrap to 0 in 32 bits, since 0xFFFFFFFF was taken as absent above. need has
      // also shown that len bytes are there to copy.
      char* s = static_cast<char*>(std::malloc(len + 1));
      if (!s) return in.ok = false;
      std::memcpy(s, in.p + in.at, len);
      s[len] = 0;
      in.at += len;
      v->ptr_char = s;
      return true;
    }
    case KZ_BINARY_PTR: case KZ_SBS_PTR: {
      std::uint32_t len = in.u32();
      if (len == kAbsent) return in.ok;
      if (!in.need(len)) return false;
      auto* b = static_cast<kz_binary_t*>(std::malloc(KZ_BINARY_SIZE(len)));
      if (!b) return in.ok = false;
      b->length = len;
      std::memcpy(b->data, in.p + in.at, len);
      in.at += len;
      v->ptr_binary = b;
      return true;
    }
    case KZ_RSRC_HANDLE_PTR: {
      std::uint8_t present = in.u8();
      // The 20 bytes are read whether or not the handle is present, to leave the position at the
      // next field.
      kz_resource_handle_t h = in.handle();
      if (!in.ok) return false;
      if (present > 1) return in.ok = false;
      if (!present) return true;
      auto* p = static_cast<kz_resource_handle_t*>(std::malloc(sizeof h));
      if (!p) return in.ok = false;
      *p = h;
      v->ptr_rsrc_handle = p;
      return true;
    }
    case KZ_SD_PTR: {
      std::uint32_t count = in.u32();
      if (count == kAbsent) return in.ok;
      // Each element takes at least 8 bytes (its type, then a string's or an
      // absent value's length).
      if (!in.ok || count > kMaxCount || count > in.left() / 8) return in.ok = false;
      auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(count)));
      if (!sd) return in.ok = false;
      // count is the number of finished elements and grows with each one, so that free_got can
      // release a half-read block at any point without touching the element that failed.
      sd->count = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t et = in.u32();
        // The element type comes from the input, so it is checked before get acts on it; a bad one
        // falls through to the cleanup below.
        if (!in.ok || !cu_is_value_type_1(static_cast<int>(et))) {
          in.ok = false;
        } else if (get(in, et, &sd->elements[i].value, depth + 1)) {
          sd->elements[i].type = et;
          sd->count = i + 1;
          continue;
        }
        // Wraps the partial block as a value so that free_got releases the finished elements and
        // then the block.
        kz_value_t x{};
        x.ptr_sd = sd;
        free_got(KZ_SD_PTR, x);
        return false;
      }
      v->ptr_sd = sd;
      return true;
    }
    default: {
      if (!is_array(type)) return in.ok = false;
      std::uint32_t count = in.u32();
      if (count == kAbsent) return in.ok;
      std::uint32_t et = cu_dtc_base_types_1[type];
      // The fewest bytes one element can take: 8 for a number, 1 + 20 for a handle, 4 for a length
      // or count word. With 40 bytes left, a count of 2 handles is refused before anything is
      // allocated, as 40 / 21 is 1.
      std::size_t min = is_number(et) ? 8 : et == KZ_RSRC_HANDLE_PTR ? 21 : 4;
      if (!in.ok || count > kMaxCount || count > in.left() / min) return in.ok = false;
      auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(count)));
      if (!a) return in.ok = false;
      // As for structured data, only finished elements are counted, which bounds what free_got
      // visits on failure.
      a->count = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (!get(in, et, &a->elements[i], depth + 1)) {
          kz_value_t x{};
          x.ptr_array = a;
          free_got(type, x);
          return false;
        }
        a->count = i + 1;
      }
      v->ptr_array = a;
      return true;
    }
  }
}

// Releases the separate blocks that get makes, from the inside out: the elements are read from
// their container, so the container must go last.
void free_got(std::uint32_t type, kz_value_t v) {
  if (type == KZ_SD_PTR && v.ptr_sd) {
    for (std::uint32_t i = 0; i < v.ptr_sd->count; ++i) free_got(v.ptr_sd->elements[i].type, v.ptr_sd->elements[i].value);
  } else if (is_array(type) && v.ptr_array) {
    std::uint32_t et = cu_dtc_base_types_1[type];
    // Elements of a number array own no memory, and their bits must not be taken for pointers.
    if (!is_number(et))
      for (std::uint32_t i = 0; i < v.ptr_array->count; ++i) free_got(et, v.ptr_array->elements[i]);
  }
  if (type >= KZ_CHAR_PTR) std::free(v.ptr);
}

}  // namespace

// Writes the fields in the order in which rm_decode_change_set reads them. There is no index or
// length per change, so a field added on one side alone would shift everything after it.
std::vector<std::uint8_t> rm_encode_change_set(const RMVuChangeSet& cs) {
  Out o;
  o.u32(kMagic);
  o.u16(1);
  o.u16(cs.full ? 1 : 0);
  o.u64(cs.baseVersion);
  o.u64(cs.newVersion);
  o.u32(cs.activeVersion);
  o.u32(static_cast<std::uint32_t>(cs.objectVersions.size()));
  for (auto& [id, v] : cs.objectVersions) {
    o.u32(id);
    o.u64(v);
  }
  o.u32(static_cast<std::uint32_t>(cs.changes.size()));
  for (const RMVuChange& c : cs.changes) {
    o.u8(c.kind);
    o.u8(0);
    o.u16(0);
    o.u32(c.objId);
    if (c.kind == RMVuChange::kAdd || c.kind == RMVuChange::kChange || c.kind == RMVuChange::kDelete)
      o.handle(c.handle);
    // Add and change carry a handle and values, delete only the handle, class only values. These
    // tests must match those of the decoder.
    if (c.kind == RMVuChange::kAdd || c.kind == RMVuChange::kChange || c.kind == RMVuChange::kClass) {
      o.u32(c.values.size());
      for (unsigned i = 0; i < c.values.size(); ++i) {
        const rm_attribute_value& a = c.values.data()[i];
        o.u32(static_cast<std::uint32_t>(a.rm_attribute_id));
        o.u32(static_cast<std::uint32_t>(a.rm_data_type));
        put(o, a.rm_data_type, a.rm_value, 1);
      }
    }
    if (c.kind == RMVuChange::kFile) {
      o.u8(c.fileAbsent ? 0 : 1);
      o.u32(static_cast<std::uint32_t>(c.file.size()));
      o.bytes(c.file.data(), c.file.size());
    }
  }
  return o.b;
}

// Builds the result in a local set and moves it to *out at the very end, so a refused input leaves
// *out as it was.
bool rm_decode_change_set(const std::uint8_t* data, std::size_t size, RMVuChangeSet* out) {
  if (!data) return false;
  In in{data, size};
  RMVuChangeSet cs;
  // A short input needs no test of its own here: a failed read gives 0, which matches neither the
  // magic nor the format number.
  if (in.u32() != kMagic || in.u16() != 1) return false;
  std::uint16_t flags = in.u16();
  // Bits other than bit 0 have no meaning in format 1, and an input that sets one is refused.
  if (flags & ~1u) return false;
  cs.full = flags & 1;
  cs.baseVersion = in.u64();
  cs.newVersion = in.u64();
  cs.activeVersion = in.u32();
  std::uint32_t m = in.u32();
  // An entry is 4 + 8 = 12 bytes, so 30 bytes left allow at most 2. Comparing by division avoids
  // the overflow that m * 12 could have in 32 bits.
  if (!in.ok || m > in.left() / 12) return false;
  for (std::uint32_t i = 0; i < m; ++i) {
    std::uint32_t id = in.u32();
    // When an object id is repeated, the last version read stays.
    cs.objectVersions[id] = in.u64();
  }
  std::uint32_t n = in.u32();
  // 8 bytes is the fixed head of a change and the whole of a clear, so it is the least that n
  // changes can need.
  if (!in.ok || n > in.left() / 8) return false;
  for (std::uint32_t i = 0; i < n && in.ok; ++i) {
    RMVuChange c;
    std::uint8_t kind = in.u8();
    // These two reads only step over the padding; its content is not checked.
    in.u8();
    in.u16();
    c.objId = in.u32();
    // Checked before the cast, so that c.kind holds one of the enumerators. The 0 from a failed
    // read is refused here too.
    if (kind < RMVuChange::kAdd || kind > RMVuChange::kClear) return false;
    c.kind = static_cast<RMVuChange::Kind>(kind);
    if (kind == RMVuChange::kAdd || kind == RMVuChange::kChange || kind == RMVuChange::kDelete) c.handle = in.handle();
    if (kind == RMVuChange::kAdd || kind == RMVuChange::kChange || kind == RMVuChange::kClass) {
      std::uint32_t count = in.u32();
      // Each value takes at least 12 bytes: its id, its type and a text's
      // (or absent value's) length.
      if (!in.ok || count > in.left() / 12) return false;
      for (std::uint32_t k = 0; k < count; ++k) {
        std::int32_t id = static_cast<std::int32_t>(in.u32());
        std::uint32_t type = in.u32();
        if (!in.ok || !(type == KZ_NONE || cu_is_value_type_1(static_cast<int>(type)))) return false;
        kz_value_t v;
        if (!get(in, type, &v, 1)) return false;
        // The list takes a deep copy, so the decoded value is released at once, before the result
        // is looked at; otherwise a failed add would leak it.
        bool added = c.values.add(id, static_cast<kz_data_type_t>(type), v);
        free_got(type, v);
        if (!added) return false;
      }
    }
    if (kind == RMVuChange::kFile) {
      std::uint8_t present = in.u8();
      std::uint32_t len = in.u32();
      // need(len) comes before the assign below, which takes len bytes straight from the input.
      if (!in.ok || present > 1 || !in.need(len)) return false;
      c.fileAbsent = present == 0;
      c.file.assign(in.p + in.at, in.p + in.at + len);
      in.at += len;
    }
    cs.changes.push_back(std::move(c));
  }
  // The last change must end exactly at size: bytes left over are refused just like a truncated
  // input.
  if (!in.ok || in.at != size) return false;
  *out = std::move(cs);
  return true;
}

}  // namespace norq_rmf2v
