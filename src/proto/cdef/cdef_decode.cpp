// Reading a class-definition file into the model, every reference checked.
#include <cstring>
#include <string>

#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_format.h"

namespace kz::cdef {

// Bytes are put together by shifts, so the result is the same on a node of either byte order. The
// word at offset 4 is left out because it holds the stored integrity word itself. For a 16-byte
// image with length word 12 and the words 3 and 5 at offsets 8 and 12, the result is 12 ^ 3 ^ 5 =
// 10. The caller must pass at least 4 bytes, since word 0 is read without a test.
std::uint32_t integrity_word(const std::uint8_t* data, std::size_t size) {
  auto word = [data](std::size_t o) {
    return static_cast<std::uint32_t>(data[o]) | static_cast<std::uint32_t>(data[o + 1]) << 8 |
           static_cast<std::uint32_t>(data[o + 2]) << 16 | static_cast<std::uint32_t>(data[o + 3]) << 24;
  };
  std::uint32_t x = word(0);
  for (std::size_t o = 8; o + 4 <= size; o += 4) x ^= word(o);
  return x;
}

// The tests run in a fixed order and the first failure is the one reported. The size test has to
// come first because everything after it reads header fields directly from data. err is written
// only on refusal, so a caller must not read it after a true result.
bool check_integrity(const std::uint8_t* data, std::size_t size, DecodeError* err) {
  auto refuse = [err](int test, std::uint64_t value, const char* what) {
    err->test = test;
    err->value = value;
    err->what = what;
    return false;
  };
  if (size < hdr::kSize || size % 4 != 0) return refuse(1, size, "the file is shorter than its header or not whole words");
  std::uint32_t length = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  // The length word does not count itself: a 100-byte file must carry 96. The sum is made in 64
  // bits so that a length near the 32-bit limit cannot wrap round to a small size.
  if (static_cast<std::uint64_t>(length) + 4 != size) return refuse(1, size, "the file size differs from its length word");
  std::uint32_t format = static_cast<std::uint32_t>(data[8]) | static_cast<std::uint32_t>(data[9]) << 8 |
                         static_cast<std::uint32_t>(data[10]) << 16 | static_cast<std::uint32_t>(data[11]) << 24;
  if (format != kFormat) return refuse(2, format, "the format word is not that of a class definition");
  std::uint32_t stored = static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
                         static_cast<std::uint32_t>(data[6]) << 16 | static_cast<std::uint32_t>(data[7]) << 24;
  std::uint32_t computed = integrity_word(data, size);
  if (computed != stored) return refuse(3, computed, "the integrity word does not match the contents");
  return true;
}

namespace {

// Thrown from any depth of the decoding below and caught only in decode_cdef, which turns it into
// a DecodeError with test 4. where becomes the reported value, so it must be an offset in the
// file, not one within a section.
struct Refused {
  std::uint64_t where;
  std::string what;
};

// Bounds-checked little-endian reads over the whole file.
class Bytes {
 public:
  // Borrows the image without copying it; the bytes must outlive this object and every ClassReader
  // built on it.
  Bytes(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::size_t size() const { return n_; }
  // The remaining length is compared instead of off + len, because that sum could wrap. The first
  // test keeps n_ - off from going below zero. With 100 bytes, offset 96 and length 8 are refused
  // (8 > 4), while offset 100 with length 0 passes.
  void need(std::uint64_t off, std::uint64_t len, const char* what) const {
    if (off > n_ || len > n_ - off) throw Refused{off, what};
  }
  std::uint16_t u16(std::uint64_t off) const {
    need(off, 2, "a field beyond the file");
    return static_cast<std::uint16_t>(p_[off] | p_[off + 1] << 8);
  }
  std::uint32_t u32(std::uint64_t off) const {
    need(off, 4, "a field beyond the file");
    return static_cast<std::uint32_t>(p_[off]) | static_cast<std::uint32_t>(p_[off + 1]) << 8 |
           static_cast<std::uint32_t>(p_[off + 2]) << 16 | static_cast<std::uint32_t>(p_[off + 3]) << 24;
  }
  // Low-order word first; each half goes through the check in u32, so a value cut off in its
  // second half is refused too.
  std::uint64_t u64(std::uint64_t off) const { return u32(off) | static_cast<std::uint64_t>(u32(off + 4)) << 32; }
  // Unlike the readers above, this makes no check. A caller must first have proved the range it is
  // going to touch, with need, within or a section length.
  const std::uint8_t* at(std::uint64_t off) const { return p_ + off; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// A part of the file: [base, base + size).
struct Area {
  // base is an offset in the file, while the offsets stored in the file's records are relative to
  // the area. present tells an area that is missing from one that exists with size 0; neither can
  // satisfy a reference to actual bytes.
  std::uint64_t base = 0, size = 0;
  bool present = false;
};

// These range tests depend on the order of the KZ_ type constants: value types form one run, and
// the types held by reference (texts, binaries, handles, structured data, arrays) are its upper
// end. A type added in the wrong place would be misread here.
bool is_value_type(std::uint32_t t) { return t >= KZ_INT32 && t <= KZ_SD_PTR_ARRAY; }
bool is_pointer_type(std::uint32_t t) { return t >= KZ_CHAR_PTR && t <= KZ_SD_PTR_ARRAY; }
bool is_64bit(std::uint32_t t) { return t == KZ_INT64 || t == KZ_UINT64 || t == KZ_FLOAT64; }
// Each array type lies 11 above the type of its elements; other types are returned unchanged. The
// result means something only for a type that has passed is_value_type.
std::uint32_t element_of(std::uint32_t t) { return t >= KZ_INT32_ARRAY ? t - 11 : t; }

// A value's elements are values again: one that names itself (a damaged or a
// peer's file) would recurse without end.
constexpr int kMaxValueDepth = 4;

// Reads one class section. Table and area offsets count from the section start, text and value
// offsets from the start of the string area, and list offsets from their own area. decode_cdef has
// already shown that the whole section lies in the file, so a range proved to be inside len_ or
// inside an area needs no second test against the file size.
class ClassReader {
 public:
  ClassReader(const Bytes& b, std::uint64_t base, std::uint64_t length) : b_(b), base_(base), len_(length) {}

  // The areas must be set up before any name, attribute or action is read, because the helpers
  // resolve their offsets through varlists_, sds_, vvs_ and strings_. Fields are stored in *c as
  // they are read, so after a Refused it is half filled and must be dropped.
  void read(RsrcClass* c) {
    if (len_ < cls::kSize) throw Refused{base_, "the class section is shorter than its record"};
    auto f32 = [&](std::uint32_t o) { return b_.u32(base_ + o); };
    auto f16 = [&](std::uint32_t o) { return b_.u16(base_ + o); };
    c->cb_id = f32(cls::kCbId);
    c->props = f32(cls::kProps);
    // Counts are 16-bit, so no table of the class has more than 65535 records.
    std::uint16_t counts[8];
    for (int i = 0; i < 8; ++i) counts[i] = f16(cls::kCounts + 2 * i);
    std::uint32_t sizes[4];
    for (int i = 0; i < 4; ++i) sizes[i] = f32(cls::kSizes + 4 * i);
    varlists_ = area(f32(cls::kVarietyLists), sizes[cls::kVarlistSize], "the variety-list area");
    Area sbs = area(f32(cls::kSbsDefs), sizes[cls::kSbsSize], "the structured-byte-string area");
    sds_ = area(f32(cls::kSdDefs), sizes[cls::kSdSize], "the structured-data area");
    vvs_ = area(f32(cls::kValidVals), sizes[cls::kValvalSize], "the valid-values area");
    std::uint32_t s = f32(cls::kStrings);
    // The string area has no size field: it runs from its offset to the end of the section. An
    // offset equal to len_ passes here with an empty area, but the required class name is then
    // refused because no text fits in it.
    if (s == kNone || s > len_) throw Refused{base_ + cls::kStrings, "the string area lies beyond the class section"};
    strings_ = Area{base_ + s, len_ - s, true};

    c->name = string(f32(cls::kName), base_ + cls::kName, true);
    if (!safe_name(c->name)) throw Refused{base_ + cls::kName, "the class name cannot stand in a file name"};
    if (f32(cls::kAlias) != kNone) c->alias = string(f32(cls::kAlias), base_ + cls::kAlias, true);
    c->pattrs_c = pattrs(f32(cls::kPattrsC), counts[cls::kNumPattrsC]);
    c->dattrs_c = dattrs(f32(cls::kDattrsC), counts[cls::kNumDattrsC]);
    c->pattrs = pattrs(f32(cls::kPattrs), counts[cls::kNumPattrs]);
    c->dattrs = dattrs(f32(cls::kDattrs), counts[cls::kNumDattrs]);
    const std::uint32_t args[kCommandArgCount] = {cls::kDefInput, cls::kUndefInput, cls::kOnlineInput,
                                                  cls::kOfflineInput, cls::kResetInput};
    // Each of the five command arguments is optional; an offset of kNone leaves its definition
    // unset.
    for (int i = 0; i < kCommandArgCount; ++i) c->args[i] = sd(f32(args[i]), base_ + args[i]);
    c->actions_c = actions(f32(cls::kActionsC), counts[cls::kNumActionsC]);
    c->actions = actions(f32(cls::kActions), counts[cls::kNumActions]);
    c->errors = errors(f32(cls::kErrors), counts[cls::kNumErrors]);
    std::uint64_t d = table(f32(cls::kDepends), counts[cls::kNumDepends], depend::kSize, "the dependency table");
    // With no dependencies table returned 0, which is not a real position; the loop then does not
    // run, so it is never read from.
    for (std::uint32_t i = 0; i < counts[cls::kNumDepends]; ++i)
      c->depends.push_back(b_.u16(d + i * depend::kSize + depend::kClassId));
    if (sbs.present) c->sbs_area.assign(reinterpret_cast<const char*>(b_.at(sbs.base)), sbs.size);
    c->perm_temp = f32(cls::kPermTemp);
    c->perm_temp_c = f32(cls::kPermTempC);
    c->class_id = f16(cls::kClassId);
    c->dscr_msgid = f16(cls::kDscrMsgId);
    c->disp_msgid = f16(cls::kDispMsgId);
    c->locator = f16(cls::kLocator);
    // 0xFFFF stands for no locator. Any other value is an index into the resource attributes, not
    // the class attributes, so this test must follow the reading of pattrs. With three attributes,
    // 2 is accepted and 3 is refused.
    if (c->locator != 0xFFFF && c->locator >= c->pattrs.size())
      throw Refused{base_ + cls::kLocator, "the locator names no resource persistent attribute"};
    c->version = f32(cls::kVersion);
  }

 private:
  Area area(std::uint32_t off, std::uint32_t size, const char* what) {
    // A missing area is acceptable only with size 0. It comes back with present false, so a later
    // reference into it is refused in within or text_in instead of being resolved against base 0.
    if (off == kNone) {
      if (size) throw Refused{base_, std::string(what) + " has a size but no offset"};
      return {};
    }
    if (off > len_ || size > len_ - off) throw Refused{base_ + off, std::string(what) + " lies beyond the class section"};
    return Area{base_ + off, size, true};
  }

  // A table of `count` records of `size` bytes at section offset `off`; its file offset.
  std::uint64_t table(std::uint32_t off, std::uint32_t count, std::uint32_t size, const char* what) {
    // An empty table may carry any offset, kNone included, because the offset is not looked at.
    // The 0 returned must not be used as a position.
    if (count == 0) return 0;
    // The order matters: off is compared with len_ before the subtraction, which would otherwise
    // wrap. The product is made in 64 bits for the same reason.
    if (off == kNone || off > len_ || static_cast<std::uint64_t>(count) * size > len_ - off)
      throw Refused{base_ + off, std::string(what) + " lies beyond the class section"};
    return base_ + off;
  }

  // A NUL-terminated text at `off` within the string area; `where` names the field.
  std::string string(std::uint32_t off, std::uint64_t where, bool required) {
    if (off == kNone) {
      if (required) throw Refused{where, "a required name is missing"};
      return {};
    }
    return text_in(strings_, off, where);
  }

  std::string text_in(const Area& a, std::uint32_t off, std::uint64_t where) {
    // An offset equal to the size is refused because even an empty text needs one byte for its
    // NUL.
    if (!a.present || off >= a.size) throw Refused{where, "a text lies beyond its area"};
    const char* p = reinterpret_cast<const char*>(b_.at(a.base + off));
    // The search stops at the end of the area, so a text cannot run on into what follows. In a
    // 10-byte area, offset 8 with the bytes 'a', 0 gives "a", while 'a', 'b' is refused.
    const void* nul = std::memchr(p, 0, a.size - off);
    if (!nul) throw Refused{where, "a text is not terminated within its area"};
    return std::string(p, static_cast<const char*>(nul));
  }

  // Keeps a field without a text (no value) apart from one whose text is empty (an empty string).
  std::optional<std::string> opt_string(std::uint32_t off, std::uint64_t where) {
    if (off == kNone) return std::nullopt;
    return string(off, where, false);
  }

  // Checks that `len` bytes at `off` lie within area `a`; their file offset.
  std::uint64_t within(const Area& a, std::uint64_t off, std::uint64_t len, std::uint64_t where, const char* what) {
    // An absent area refuses everything, even a length of 0. In a present one, the end itself with
    // length 0 is accepted.
    if (!a.present || off > a.size || len > a.size - off) throw Refused{where, what};
    return a.base + off;
  }

  std::optional<std::vector<VarietyRange>> varieties(std::uint32_t off, std::uint64_t where) {
    if (off == kNone) return std::nullopt;
    // The head is checked alone first, since the count lies in it, and then the head with all its
    // entries. The vector is sized only after the second check, so a false count cannot ask for
    // more entries than the area can hold.
    std::uint64_t p = within(varlists_, off, kListHeadSize, where, "a variety list lies beyond its area");
    std::uint32_t count = b_.u32(p + 4);
    within(varlists_, off, kListHeadSize + static_cast<std::uint64_t>(count) * kVarietyEntrySize, where,
           "a variety list's entries lie beyond its area");
    std::vector<VarietyRange> v(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Entries follow the 8-byte head, each a low and a high word: entry 1 has its low at p + 16
      // and its high at p + 20. The two are stored as read, without a test that low does not
      // exceed high.
      v[i].low = b_.u32(p + 8 + 8 * i);
      v[i].high = b_.u32(p + 12 + 8 * i);
    }
    return v;
  }

  // type is the type of the attribute or field that owns the list. The entries are read with the
  // element type, so the list of an array attribute describes single elements. No list gives no
  // value, which differs from a list with no entries.
  std::optional<ValidValues> valid(std::uint32_t off, std::uint32_t type, std::uint64_t where) {
    if (off == kNone) return std::nullopt;
    std::uint64_t p = within(vvs_, off, kListHeadSize, where, "a valid-values list lies beyond its area");
    ValidValues v;
    v.cb_id = b_.u32(p);
    std::uint32_t count = b_.u32(p + 4);
    within(vvs_, off, kListHeadSize + static_cast<std::uint64_t>(count) * kValidEntrySize, where,
           "a valid-values list's entries lie beyond its area");
    std::uint32_t et = element_of(type);
    for (std::uint32_t i = 0; i < count; ++i) {
      // An entry is two 8-byte value slots, low and high, followed by a message id at offset 16.
      // Bounds of a type held by reference point into the string area, and value checks them
      // there.
      std::uint64_t e = p + kListHeadSize + static_cast<std::uint64_t>(i) * kValidEntrySize;
      ValidValue x;
      x.low = value(e, et, 0);
      x.high = value(e + 8, et, 0);
      x.disp_msgid = b_.u16(e + 16);
      v.entries.push_back(std::move(x));
    }
    return v;
  }

  std::optional<SdDef> sd(std::uint32_t off, std::uint64_t where) {
    if (off == kNone) return std::nullopt;
    std::uint64_t p = within(sds_, off, kListHeadSize, where, "a structured-data definition lies beyond its area");
    SdDef d;
    d.cb_id = b_.u32(p);
    std::uint32_t count = b_.u32(p + 4);
    within(sds_, off, kListHeadSize + static_cast<std::uint64_t>(count) * kSdFieldSize, where,
           "a structured-data definition's fields lie beyond its area");
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t f = p + kListHeadSize + static_cast<std::uint64_t>(i) * kSdFieldSize;
      SdField x;
      x.name = string(b_.u32(f + sdfield::kName), f, true);
      x.type = b_.u32(f + sdfield::kType);
      // A field may be a scalar, a text, a binary, a handle or an array of these, but not
      // structured data again. Definitions therefore do not nest, and sd has no need of a depth
      // limit.
      if (!is_value_type(x.type) || x.type == KZ_SD_PTR || x.type == KZ_SD_PTR_ARRAY)
        throw Refused{f + sdfield::kType, "a structured-data field has a type it cannot have"};
      x.disp_msgid = b_.u16(f + sdfield::kDispMsgId);
      x.dscr_msgid = b_.u16(f + sdfield::kDscrMsgId);
      x.action_id = b_.u32(f + sdfield::kActionId);
      x.valid_type = b_.u16(f + sdfield::kValidType);
      // The list offset is followed only when valid_type is 1. For other values it is neither read
      // nor checked, and valid_vals stays unset while valid_type is kept.
      if (x.valid_type == 1) x.valid_vals = valid(b_.u32(f + sdfield::kValidVals), x.type, f + sdfield::kValidVals);
      d.fields.push_back(std::move(x));
    }
    return d;
  }

  // The value in the 8-byte slot at file offset `slot`, of `type`.
  Value value(std::uint64_t slot, std::uint32_t type, int depth) {
    // The type often comes straight from the file, so it is checked before the tests below, which
    // are meaningful only for value types.
    if (!is_value_type(type)) throw Refused{slot, "a value has a type that is not a value type"};
    // The outermost value has depth 0, so depths 0 to 4 are accepted and a value at depth 5 is
    // refused.
    if (depth > kMaxValueDepth) throw Refused{slot, "a value is nested too deeply"};
    Value v;
    v.type = type;
    if (!is_pointer_type(type)) {
      // A 32-bit type uses only the first four bytes of its slot and is widened with zeros, not
      // with its sign: an integer -1 gives 0xFFFFFFFF. Floating-point values are kept as bit
      // patterns, not converted.
      v.bits = is_64bit(type) ? b_.u64(slot) : b_.u32(slot);
      return v;
    }
    // For types held by reference the slot's first word is an offset into the string area; the
    // other four bytes are not read. kNone is a null value, kept with its type and present false.
    std::uint32_t off = b_.u32(slot);
    if (off == kNone) {
      v.present = false;
      return v;
    }
    // Each reference is checked twice with this: first for the fixed head that holds the length or
    // count, then for the head and everything it announces.
    auto here = [&](std::uint64_t len, const char* what) { return within(strings_, off, len, slot, what); };
    switch (type) {
      case KZ_CHAR_PTR: v.bytes = text_in(strings_, off, slot); return v;
      case KZ_BINARY_PTR:
      case KZ_SBS_PTR: {
        std::uint64_t p = here(4, "a binary value lies beyond the string area");
        std::uint32_t n = b_.u32(p);
        // The length word does not count itself: a value of 3 bytes needs 7 bytes from off. The
        // bytes are copied by count, so zeros among them are kept. A length of 0 gives an empty
        // value that is still present.
        here(4 + static_cast<std::uint64_t>(n), "a binary value's bytes lie beyond the string area");
        v.bytes.assign(reinterpret_cast<const char*>(b_.at(p + 4)), n);
        return v;
      }
      case KZ_RSRC_HANDLE_PTR: {
        std::uint64_t p = here(kHandleSize, "a resource handle lies beyond the string area");
        // The handle is read field by field and then stored as the bytes of the struct in memory.
        // v.bytes is thus in this node's byte order and layout, not the file's, and can be copied
        // back into a kz_resource_handle_t.
        kz_resource_handle_t h{b_.u16(p), b_.u16(p + 2), b_.u32(p + 4), b_.u32(p + 8), b_.u32(p + 12), b_.u32(p + 16)};
        v.bytes.assign(reinterpret_cast<const char*>(&h), sizeof h);
        return v;
      }
      case KZ_SD_PTR: {
        std::uint64_t p = here(8, "a structured-data value lies beyond the string area");
        std::uint32_t count = b_.u32(p);
        here(8 + static_cast<std::uint64_t>(count) * kSdElementSize, "a structured-data value's elements lie beyond the string area");
        for (std::uint32_t i = 0; i < count; ++i) {
          std::uint64_t e = p + 8 + static_cast<std::uint64_t>(i) * kSdElementSize;
          // Each element carries its own type in its first word and its value slot at offset 8.
          // That type may be structured data again, even at the same offset, which is why depth
          // has to be passed on.
          v.elements.push_back(value(e + 8, b_.u32(e), depth + 1));
        }
        return v;
      }
      default: {  // arrays
        std::uint64_t p = here(8, "an array value lies beyond the string area");
        std::uint32_t count = b_.u32(p);
        // Elements are bare 8-byte slots after an 8-byte head, also for 32-bit types; their type
        // follows from the array's. Three elements need 8 + 3 * 8 = 32 bytes.
        here(8 + static_cast<std::uint64_t>(count) * 8, "an array value's elements lie beyond the string area");
        for (std::uint32_t i = 0; i < count; ++i) v.elements.push_back(value(p + 8 + 8ull * i, element_of(type), depth + 1));
        return v;
      }
    }
  }

  std::vector<Pattr> pattrs(std::uint32_t off, std::uint32_t count) {
    std::uint64_t t = table(off, count, pattr::kSize, "a persistent attribute table");
    std::vector<Pattr> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t r = t + static_cast<std::uint64_t>(i) * pattr::kSize;
      Pattr a;
      a.cb_id = b_.u32(r + pattr::kCbId);
      a.props = b_.u32(r + pattr::kProps);
      a.name = string(b_.u32(r + pattr::kName), r + pattr::kName, true);
      a.dscr_msgid = b_.u16(r + pattr::kDscrMsgId);
      a.disp_msgid = b_.u16(r + pattr::kDispMsgId);
      a.group_msgid = b_.u16(r + pattr::kGroupMsgId);
      a.group_id = b_.u16(r + pattr::kGroupId);
      a.attr_id = static_cast<std::int32_t>(b_.u32(r + pattr::kAttrId));
      a.data_type = b_.u32(r + pattr::kDataType);
      // The daemon indexes its attribute and action tables by these ids (and
      // a bit map has one bit per attribute the class defines): an id that is
      // not its index would read past a table or answer for another attribute.
      if (a.attr_id != static_cast<std::int32_t>(i)) throw Refused{r + pattr::kAttrId, "an attribute id is not its index"};
      // Reading the default also checks data_type, since value refuses anything that is not a
      // value type. It has to stay ahead of valid, which takes the element type from data_type and
      // would not test it for an empty list.
      a.dflt = value(r + pattr::kDefault, a.data_type, 0);
      a.varieties = varieties(b_.u32(r + pattr::kVarietyList), r + pattr::kVarietyList);
      a.valid_vals = valid(b_.u32(r + pattr::kValidVals), a.data_type, r + pattr::kValidVals);
      a.sd = sd(b_.u32(r + pattr::kSd), r + pattr::kSd);
      a.max_sd_idx = b_.u16(r + pattr::kMaxSdIdx);
      out.push_back(std::move(a));
    }
    return out;
  }

  std::vector<Dattr> dattrs(std::uint32_t off, std::uint32_t count) {
    std::uint64_t t = table(off, count, dattr::kSize, "a dynamic attribute table");
    std::vector<Dattr> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t r = t + static_cast<std::uint64_t>(i) * dattr::kSize;
      Dattr a;
      a.cb_id = b_.u32(r + dattr::kCbId);
      a.props = b_.u32(r + dattr::kProps);
      a.name = string(b_.u32(r + dattr::kName), r + dattr::kName, true);
      a.data_type = b_.u32(r + dattr::kDataType);
      a.var_type = b_.u32(r + dattr::kVarType);
      // The variable types are numbered up to kQuantum; the field is unsigned, so one comparison
      // covers both ends of the range.
      if (a.var_type > kQuantum) throw Refused{r + dattr::kVarType, "a dynamic attribute has an unknown variable type"};
      a.attr_id = static_cast<std::int32_t>(b_.u32(r + dattr::kAttrId));
      if (a.attr_id != static_cast<std::int32_t>(i)) throw Refused{r + dattr::kAttrId, "an attribute id is not its index"};
      // The three slots share the attribute's own type, so an array attribute has arrays here, not
      // single elements. As with persistent attributes, this is where data_type is checked, before
      // valid relies on it.
      a.init = value(r + dattr::kInit, a.data_type, 0);
      a.min = value(r + dattr::kMin, a.data_type, 0);
      a.max = value(r + dattr::kMax, a.data_type, 0);
      a.varieties = varieties(b_.u32(r + dattr::kVarietyList), r + dattr::kVarietyList);
      a.valid_vals = valid(b_.u32(r + dattr::kValidVals), a.data_type, r + dattr::kValidVals);
      a.sd = sd(b_.u32(r + dattr::kSd), r + dattr::kSd);
      // The expressions are taken over as text only; they are not parsed here, so a faulty
      // expression does not refuse the file.
      a.express = opt_string(b_.u32(r + dattr::kExpress), r + dattr::kExpress);
      a.rearm = opt_string(b_.u32(r + dattr::kRearm), r + dattr::kRearm);
      a.ptx_name = opt_string(b_.u32(r + dattr::kPtxName), r + dattr::kPtxName);
      a.dscr_msgid = b_.u16(r + dattr::kDscrMsgId);
      a.disp_msgid = b_.u16(r + dattr::kDispMsgId);
      a.group_msgid = b_.u16(r + dattr::kGroupMsgId);
      a.group_id = b_.u16(r + dattr::kGroupId);
      a.max_sd_idx = b_.u16(r + dattr::kMaxSdIdx);
      a.expr_desc = b_.u16(r + dattr::kExprDesc);
      a.rearm_desc = b_.u16(r + dattr::kRearmDesc);
      a.range_desc = b_.u16(r + dattr::kRangeDesc);
      out.push_back(std::move(a));
    }
    return out;
  }

  std::vector<Action> actions(std::uint32_t off, std::uint32_t count) {
    std::uint64_t t = table(off, count, action::kSize, "an action table");
    std::vector<Action> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t r = t + static_cast<std::uint64_t>(i) * action::kSize;
      Action a;
      a.cb_id = b_.u32(r + action::kCbId);
      a.action_id = static_cast<std::int32_t>(b_.u32(r + action::kActionId));
      // Actions follow the same rule as attributes: the id must equal the position in the table,
      // so that it can serve as an index.
      if (a.action_id != static_cast<std::int32_t>(i)) throw Refused{r + action::kActionId, "an action id is not its index"};
      a.props = b_.u32(r + action::kProps);
      a.dscr_msgid = b_.u16(r + action::kDscrMsgId);
      a.disp_msgid = b_.u16(r + action::kDispMsgId);
      a.confirm_msgid = b_.u16(r + action::kConfirmMsgId);
      a.timeout = b_.u16(r + action::kTimeout);
      a.perms = b_.u32(r + action::kPerms);
      a.name = string(b_.u32(r + action::kName), r + action::kName, true);
      a.varieties = varieties(b_.u32(r + action::kVarietyList), r + action::kVarietyList);
      a.sd_input = sd(b_.u32(r + action::kSdInput), r + action::kSdInput);
      a.sd_resp = sd(b_.u32(r + action::kSdResp), r + action::kSdResp);
      out.push_back(std::move(a));
    }
    return out;
  }

  // Error definitions are kept without resolving their references: only their count
  // and plain fields are used.
  std::vector<ErrorDef> errors(std::uint32_t off, std::uint32_t count) {
    // The table itself must still lie within the section, even though the references inside its
    // records are not followed.
    std::uint64_t t = table(off, count, error::kSize, "an error table");
    std::vector<ErrorDef> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t r = t + static_cast<std::uint64_t>(i) * error::kSize;
      ErrorDef e;
      e.cb_id = b_.u32(r + error::kCbId);
      e.error_id = static_cast<std::int32_t>(b_.u32(r + error::kErrorId));
      e.props = b_.u32(r + error::kProps);
      e.dscr_msgid = b_.u16(r + error::kDscrMsgId);
      e.disp_msgid = b_.u16(r + error::kDispMsgId);
      e.perms = b_.u32(r + error::kPerms);
      out.push_back(std::move(e));
    }
    return out;
  }

  // Held by reference: the Bytes object must outlive the reader.
  const Bytes& b_;
  std::uint64_t base_, len_;
  // Empty until read fills them in; the helpers that resolve offsets refuse every reference before
  // that.
  Area varlists_, sds_, vvs_, strings_;
};

void read_manager(const Bytes& b, std::uint64_t base, std::uint64_t len, RsrcMgrSection* m) {
  // Must come before the subtraction below, which would wrap for a section shorter than the
  // record.
  if (len < mgr::kSize) throw Refused{base, "a manager section is shorter than its record"};
  m->cb_id = b.u32(base + mgr::kCbId);
  m->rm_id = b.u16(base + mgr::kRmId);
  std::uint32_t off = b.u32(base + mgr::kName);
  std::uint64_t area = len - mgr::kSize;
  if (off == kNone || off >= area) throw Refused{base + mgr::kName, "a manager name lies beyond its section"};
  // The name's offset counts from the end of the fixed record, not from the section start. With 8
  // bytes after the record, offset 7 can only be an empty name and offset 8 is refused.
  const char* p = reinterpret_cast<const char*>(b.at(base + mgr::kSize + off));
  const void* nul = std::memchr(p, 0, area - off);
  if (!nul) throw Refused{base + mgr::kName, "a manager name is not terminated within its section"};
  m->name.assign(p, static_cast<const char*>(nul));
  if (!safe_name(m->name)) throw Refused{base + mgr::kName, "a manager name cannot stand in a file name"};
}

// Reads a text from an area that starts at area_off and ends at len, both counted from base. The
// caller must already know that base + len lies in the file; area_off itself may come unchecked
// from the file. Passing a smaller len narrows the area, as read_var_class does to keep texts out
// of its member table.
std::string text_in_section(const Bytes& b, std::uint64_t base, std::uint64_t len, std::uint64_t area_off,
                            std::uint32_t off, std::uint64_t where) {
  if (area_off > len || off >= len - area_off) throw Refused{where, "a text lies beyond its section"};
  const char* p = reinterpret_cast<const char*>(b.at(base + area_off + off));
  const void* nul = std::memchr(p, 0, len - area_off - off);
  if (!nul) throw Refused{where, "a text is not terminated within its section"};
  return std::string(p, static_cast<const char*>(nul));
}

void read_map(const Bytes& b, std::uint64_t base, std::uint64_t len, CmmapSection* m) {
  if (len < cmmap::kSize) throw Refused{base, "a map section is shorter than its record"};
  m->cb_id = b.u32(base + cmmap::kCbId);
  m->class_id = b.u16(base + cmmap::kClassId);
  m->rm_index = b.u16(base + cmmap::kRmIndex);
  std::uint32_t file = b.u32(base + cmmap::kMsgFile);
  // Without a message file the string area's offset is not looked at, so it may then hold
  // anything, and msg_file keeps its initial state.
  if (file != kNone) {
    std::uint32_t strings = b.u32(base + cmmap::kStrings);
    m->msg_file = text_in_section(b, base, len, strings, file, base + cmmap::kMsgFile);
  }
  m->dscr_msg_set = b.u16(base + cmmap::kDscrMsgSet);
  m->first_key = b.u16(base + cmmap::kFirstKey);
  m->last_key = b.u16(base + cmmap::kLastKey);
}

void read_var_class(const Bytes& b, std::uint64_t base, std::uint64_t len, VarClassSection* v) {
  if (len < varclass::kSize) throw Refused{base, "a variable-class section is shorter than its record"};
  v->cb_id = b.u32(base + varclass::kCbId);
  v->obsv_interval = b.u16(base + varclass::kObsvInterval);
  v->report_interval = b.u16(base + varclass::kReportInterval);
  std::uint32_t count = b.u32(base + varclass::kVarCount);
  std::uint32_t tbl = b.u32(base + varclass::kStringTableSize);
  // After the fixed record come tbl bytes of strings and then count member words of 4 bytes. The
  // sum is made in 64 bits so that it cannot wrap: 20 bytes of strings and 3 members need 32
  // bytes.
  if (static_cast<std::uint64_t>(tbl) + 4ull * count > len - varclass::kSize)
    throw Refused{base + varclass::kVarCount, "a variable class's strings and members lie beyond its section"};
  // This is both the end of the strings and the start of the members. Used as the length below, it
  // makes a name that lacks its NUL fail instead of running into the member words.
  std::uint64_t strings_len = varclass::kSize + static_cast<std::uint64_t>(tbl);
  v->name = text_in_section(b, base, strings_len, varclass::kSize, b.u32(base + varclass::kName), base + varclass::kName);
  std::uint32_t compat = b.u32(base + varclass::kCompatName);
  if (compat != kNone) v->compat_name = text_in_section(b, base, strings_len, varclass::kSize, compat, base + varclass::kCompatName);
  // Members are kept as raw words, flag bit included. They cannot be checked here, because the
  // class section may come later in the file; decode_cdef does it once all sections are read.
  for (std::uint32_t i = 0; i < count; ++i) v->members.push_back(b.u32(base + strings_len + 4ull * i));
}

}  // namespace

// Builds the model in a local CdefFile and moves it to *out only at the end, so a refused file
// leaves *out as it was. *err is written only on refusal.
bool decode_cdef(const std::uint8_t* data, std::size_t size, CdefFile* out, DecodeError* err) {
  if (!check_integrity(data, size, err)) return false;
  Bytes b(data, size);
  CdefFile f;
  try {
    f.seqno = b.u32(hdr::kSeqno);
    f.ts_sec = b.u32(hdr::kTimestamp);
    f.ts_usec = b.u32(hdr::kTimestamp + 4);
    f.max_rm_id = b.u16(hdr::kMaxRmId);
    f.max_class_id = b.u16(hdr::kMaxClassId);
    f.checksum = b.u32(hdr::kChecksum);
    std::uint32_t count = b.u32(hdr::kDsectCount);
    // Dividing the space left avoids a product that could overflow, and the subtraction cannot
    // wrap because check_integrity has refused anything shorter than the header. Once this passes,
    // every anchor read in the loop lies in the file.
    if (count > (size - hdr::kSize) / anchor::kSize) throw Refused{hdr::kDsectCount, "more section anchors than the file holds"};
    bool have_class = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t a = hdr::kSize + static_cast<std::uint64_t>(i) * anchor::kSize;
      std::uint32_t type = b.u32(a + anchor::kType), off = b.u32(a + anchor::kOffset), len = b.u32(a + anchor::kLength);
      // These anchors are skipped before the range check, so their offset and length may hold
      // anything.
      if (type == kUnused || type == kEmpty || type == kTableCounters || type == kClassHash) continue;
      // The section readers and ClassReader rely on this check: they compare offsets only with the
      // section length and then use at without a further test.
      b.need(off, len, "a section lies beyond the file");
      switch (type) {
        case kRsrcMgr: {
          // Tested before the section is added, so eight managers are accepted and the ninth is
          // refused.
          if (f.managers.size() == 8) throw Refused{a, "more than 8 manager sections"};
          RsrcMgrSection m;
          read_manager(b, off, len, &m);
          f.managers.push_back(std::move(m));
          break;
        }
        case kCmmap: {
          CmmapSection m;
          read_map(b, off, len, &m);
          f.maps.push_back(std::move(m));
          break;
        }
        case kClass: {
          // A second class section would overwrite fields of the first and append to its
          // dependencies, so it is refused before f.cls is touched again.
          if (have_class) throw Refused{a, "a second class section"};
          have_class = true;
          ClassReader r(b, off, len);
          r.read(&f.cls);
          f.class_section_length = len;
          break;
        }
        case kVarClass: {
          VarClassSection v;
          read_var_class(b, off, len, &v);
          f.var_classes.push_back(std::move(v));
          break;
        }
        // A type without a case is passed over and the file still decodes, provided its range lies
        // in the file.
        default: break;
      }
    }
    if (!have_class) throw Refused{hdr::kDsectCount, "the file has no class section"};
    // A map entry naming no manager of the file is kept: the loader reports and skips it.
    for (const VarClassSection& v : f.var_classes)
      for (std::uint32_t w : v.members) {
        // The low 15 bits are the index, and kClassAttrBit selects the class's own dynamic
        // attributes instead of the resource ones. This waits until after the loop because
        // sections may come in any order. A member 2 without the bit needs at least three resource
        // dynamic attributes.
        std::uint32_t idx = w & 0x7FFF;
        std::size_t n = (w & varclass::kClassAttrBit) ? f.cls.dattrs_c.size() : f.cls.dattrs.size();
        if (idx >= n) throw Refused{hdr::kDsectCount, "a variable class names a dynamic attribute the class lacks"};
      }
  } catch (const Refused& r) {
    err->test = 4;
    err->value = r.where;
    err->what = r.what;
    return false;
  }
  *out = std::move(f);
  return true;
}

}  // namespace kz::cdef
