// Converting a class-definition image between the two byte orders in place.
#include <cstring>
#include <set>

#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_format.h"

namespace kz::cdef {
namespace {

// Thrown from inside the walk to end it at once; swap_cdef turns it into a DecodeError. The member
// where is an offset in the image, and what points at a string literal, so it outlives the
// exception.
struct Refused {
  std::uint64_t where;
  const char* what;
};

// Walks the image from the header to the section anchors and on to the records, reversing fields
// where they lie. The offsets, counts and types that steer the walk are themselves in the image,
// so w16 and w32 hand back the host-order value as they convert. A field must be converted exactly
// once, since a second pass would restore the old order.
class Swapper {
 public:
  Swapper(std::uint8_t* p, std::size_t n, bool to_host) : p_(p), n_(n), to_host_(to_host) {}

  void need(std::uint64_t off, std::uint64_t len) const {
    // Testing off first keeps n_ - off from wrapping, and no sum that could overflow is formed.
    // With 100 bytes, off 96 and len 4 pass, while len 8 exceeds the 4 left and is refused.
    if (off > n_ || len > n_ - off) throw Refused{off, "a structure lies beyond the image"};
  }

  // Converts a field and gives its value in this node's order.
  std::uint16_t w16(std::uint64_t off) {
    need(off, 2);
    std::uint16_t v;
    std::memcpy(&v, p_ + off, 2);
    std::uint16_t s = __builtin_bswap16(v);
    std::memcpy(p_ + off, &s, 2);
    // Towards the host the swapped word is the host value; away from it the word as read was. On a
    // little-endian host the bytes 00 02 read as 0x0200 and give 2 when to_host is set; in the
    // other direction 2 is returned and 0x0200 is left in the image.
    return to_host_ ? s : v;
  }
  std::uint32_t w32(std::uint64_t off) {
    need(off, 4);
    std::uint32_t v;
    std::memcpy(&v, p_ + off, 4);
    std::uint32_t s = __builtin_bswap32(v);
    std::memcpy(p_ + off, &s, 4);
    return to_host_ ? s : v;
  }
  void w64(std::uint64_t off) {
    need(off, 8);
    std::uint64_t v;
    std::memcpy(&v, p_ + off, 8);
    v = __builtin_bswap64(v);
    std::memcpy(p_ + off, &v, 8);
  }
  // Reads a word that is already in this node's order.
  std::uint32_t r32(std::uint64_t off) const {
    need(off, 4);
    std::uint32_t v;
    std::memcpy(&v, p_ + off, 4);
    return v;
  }

  void run() {
    std::uint32_t length = w32(hdr::kLength);
    (void)length;
    w32(hdr::kFormatWord);
    w32(hdr::kSeqno);
    w32(hdr::kTimestamp);
    w32(hdr::kTimestamp + 4);
    std::uint32_t count = w32(hdr::kDsectCount);
    w16(hdr::kMaxRmId);
    w16(hdr::kMaxClassId);
    for (int i = 0; i < hdr::kRecordSizeCount; ++i) w16(hdr::kRecordSizes + 2 * i);
    // swap_cdef has checked that the image holds a header, so the subtraction can't wrap. Dividing
    // the room left avoids multiplying an unchecked count by the anchor size.
    if (count > (n_ - hdr::kSize) / anchor::kSize) throw Refused{hdr::kDsectCount, "more section anchors than the image holds"};
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t a = hdr::kSize + static_cast<std::uint64_t>(i) * anchor::kSize;
      std::uint32_t type = w32(a + anchor::kType), off = w32(a + anchor::kOffset), len = w32(a + anchor::kLength);
      w32(a + anchor::kRevision);
      need(off, len);
      switch (type) {
        case kRsrcMgr:
          need(off, mgr::kSize);
          w32(off + mgr::kCbId);
          w16(off + mgr::kRmId);
          w16(off + mgr::kSpare);
          w32(off + mgr::kName);
          break;
        case kVarClass: {
          need(off, varclass::kSize);
          w32(off + varclass::kCbId);
          w16(off + varclass::kObsvInterval);
          w16(off + varclass::kReportInterval);
          w32(off + varclass::kName);
          w32(off + varclass::kCompatName);
          std::uint32_t vars = w32(off + varclass::kVarCount);
          std::uint32_t tbl = w32(off + varclass::kStringTableSize);
          // The member words follow the record and its string table, so the table's size has to be
          // read first; the strings themselves stay as they are.
          std::uint64_t m = off + static_cast<std::uint64_t>(varclass::kSize) + tbl;
          need(m, 4ull * vars);
          for (std::uint32_t k = 0; k < vars; ++k) w32(m + 4ull * k);
          break;
        }
        case kClass: klass(off, len); break;
        case kCmmap:
          need(off, cmmap::kSize);
          w32(off + cmmap::kCbId);
          w16(off + cmmap::kClassId);
          w16(off + cmmap::kRmIndex);
          w32(off + cmmap::kMsgFile);
          w32(off + cmmap::kStrings);
          w16(off + cmmap::kDscrMsgSet);
          w16(off + cmmap::kFirstKey);
          w16(off + cmmap::kLastKey);
          for (int k = 0; k < 5; ++k) w16(off + cmmap::kCounts + 2 * k);
          for (int k = 0; k < 4; ++k) w32(off + cmmap::kContextOffsets + 4 * k);
          break;
        case kClassHash: {
          // The identifier, the block count and the blocks; the bucket table stays as it is.
          w32(off);
          std::uint64_t blocks_at = off + 4ull + 4096;
          std::uint32_t blocks = w32(blocks_at);
          need(blocks_at + 4, 16ull * blocks);
          for (std::uint64_t k = 0; k < 4ull * blocks; ++k) w32(blocks_at + 4 + 4 * k);
          break;
        }
        // A section of another type keeps its bytes; only its anchor has been converted.
        default: break;
      }
    }
  }

 private:
  // Converts the class record first, then the tables and lists it points to. Offsets in the record
  // count from the start of the section, so base is added to get a place in the image.
  void klass(std::uint64_t base, std::uint64_t len) {
    if (len < cls::kSize) throw Refused{base, "the class section is shorter than its record"};
    w32(base + cls::kCbId);
    w32(base + cls::kProps);
    // The record holds 20 offsets in slots of 8 bytes, of which the first 4 are converted. field()
    // below finds one by its layout constant: a constant 24 above kName gives u[3].
    std::uint32_t u[20];
    for (int k = 0; k < 20; ++k) u[k] = w32(base + cls::kName + 8ull * k);
    std::uint16_t counts[8];
    for (int k = 0; k < 8; ++k) counts[k] = w16(base + cls::kCounts + 2 * k);
    for (int k = 0; k < 6; ++k) w32(base + cls::kSizes + 4 * k);
    w16(base + cls::kClassId);
    w16(base + cls::kDscrMsgId);
    w16(base + cls::kDispMsgId);
    w16(base + cls::kLocator);
    w32(base + cls::kVersion);
    auto field = [&](std::uint32_t f) { return u[(f - cls::kName) / 8]; };
    // in() and the list functions depend on these members, so they are set before any record is
    // visited.
    base_ = base;
    vl_ = field(cls::kVarietyLists);
    sd_ = field(cls::kSdDefs);
    vv_ = field(cls::kValidVals);
    str_ = field(cls::kStrings);
    auto table = [&](std::uint32_t f, std::uint32_t count, std::uint32_t size) {
      std::uint32_t off = field(f);
      // With a count of zero the offset isn't checked, since the loops then leave the returned
      // place untouched.
      if (count) need(base + off, static_cast<std::uint64_t>(count) * size);
      return base + off;
    };
    for (std::uint32_t f : {cls::kPattrsC, cls::kPattrs}) {
      std::uint32_t n = counts[f == cls::kPattrsC ? cls::kNumPattrsC : cls::kNumPattrs];
      std::uint64_t t = table(f, n, pattr::kSize);
      for (std::uint32_t k = 0; k < n; ++k) pattr_rec(t + static_cast<std::uint64_t>(k) * pattr::kSize);
    }
    for (std::uint32_t f : {cls::kDattrsC, cls::kDattrs}) {
      std::uint32_t n = counts[f == cls::kDattrsC ? cls::kNumDattrsC : cls::kNumDattrs];
      std::uint64_t t = table(f, n, dattr::kSize);
      for (std::uint32_t k = 0; k < n; ++k) dattr_rec(t + static_cast<std::uint64_t>(k) * dattr::kSize);
    }
    for (std::uint32_t f : {cls::kActionsC, cls::kActions}) {
      std::uint32_t n = counts[f == cls::kActionsC ? cls::kNumActionsC : cls::kNumActions];
      std::uint64_t t = table(f, n, action::kSize);
      for (std::uint32_t k = 0; k < n; ++k) action_rec(t + static_cast<std::uint64_t>(k) * action::kSize);
    }
    {
      std::uint64_t t = table(cls::kErrors, counts[cls::kNumErrors], error::kSize);
      for (std::uint32_t k = 0; k < counts[cls::kNumErrors]; ++k) {
        std::uint64_t r = t + static_cast<std::uint64_t>(k) * error::kSize;
        w32(r + error::kCbId);
        w32(r + error::kErrorId);
        w32(r + error::kProps);
        w16(r + error::kDscrMsgId);
        w16(r + error::kDispMsgId);
        w32(r + error::kName);
        std::uint32_t vl = w32(r + error::kVarietyList);
        std::uint32_t sd = w32(r + error::kSdInput);
        w32(r + error::kPerms);
        varieties(vl);
        sd_def(sd);
      }
    }
    {
      std::uint64_t t = table(cls::kDepends, counts[cls::kNumDepends], depend::kSize);
      for (std::uint32_t k = 0; k < counts[cls::kNumDepends]; ++k) {
        w32(t + depend::kSize * k + depend::kCbId);
        w16(t + depend::kSize * k + depend::kClassId);
      }
    }
    for (std::uint32_t f : {cls::kDefInput, cls::kUndefInput, cls::kOnlineInput, cls::kOfflineInput, cls::kResetInput})
      sd_def(field(f));
  }

  // File offset of `off` within the area that starts at section offset `area`.
  std::uint64_t in(std::uint32_t area, std::uint32_t off) const {
    // Reached only for a reference that isn't kNone, so a class may leave an area out as long as
    // nothing refers to it.
    if (area == kNone) throw Refused{base_, "a reference into an area that is absent"};
    // Added in 64 bits, so the sum can't wrap before need() tests it: section 1000, area 200 and
    // off 16 give 1216.
    return base_ + area + static_cast<std::uint64_t>(off);
  }

  // A list or value several fields refer to is converted once: converted at
  // each reference, a shared one would turn back into the other byte order.
  bool first_visit(std::uint64_t at) { return visited_.insert(at).second; }

  void pattr_rec(std::uint64_t r) {
    w32(r + pattr::kCbId);
    w32(r + pattr::kProps);
    w32(r + pattr::kName);
    for (int k = 0; k < 4; ++k) w16(r + pattr::kDscrMsgId + 2 * k);
    // The type has to be known before the default is converted, as it decides whether the slot is
    // a 4-byte number, an 8-byte number or an offset.
    std::uint32_t type = w32(r + pattr::kDataType);
    value(r + pattr::kDefault, type, 0);
    w32(r + pattr::kAttrId);
    std::uint32_t vl = w32(r + pattr::kVarietyList), vv = w32(r + pattr::kValidVals), sd = w32(r + pattr::kSd);
    w16(r + pattr::kMaxSdIdx);
    varieties(vl);
    valid(vv, type);
    sd_def(sd);
  }

  void dattr_rec(std::uint64_t r) {
    w32(r + dattr::kCbId);
    w32(r + dattr::kProps);
    w32(r + dattr::kName);
    w32(r + dattr::kVclass);
    w32(r + dattr::kNextInVclass);
    std::uint32_t type = w32(r + dattr::kDataType);
    w32(r + dattr::kVarType);
    value(r + dattr::kInit, type, 0);
    value(r + dattr::kMin, type, 0);
    value(r + dattr::kMax, type, 0);
    std::uint32_t off[6];
    // The first three of these offsets lead to lists that are followed below; for the other three,
    // converting the offset is all that is done.
    for (int k = 0; k < 6; ++k) off[k] = w32(r + dattr::kVarietyList + 8ull * k);
    for (int k = 0; k < 4; ++k) w16(r + dattr::kDscrMsgId + 2 * k);
    w32(r + dattr::kAttrId);
    for (int k = 0; k < 4; ++k) w16(r + dattr::kMaxSdIdx + 2 * k);
    varieties(off[0]);
    valid(off[1], type);
    sd_def(off[2]);
  }

  void action_rec(std::uint64_t r) {
    w32(r + action::kCbId);
    w32(r + action::kActionId);
    w32(r + action::kProps);
    for (int k = 0; k < 4; ++k) w16(r + action::kDscrMsgId + 2 * k);
    w32(r + action::kPerms);
    w32(r + action::kName);
    std::uint32_t vl = w32(r + action::kVarietyList), in_sd = w32(r + action::kSdInput), resp = w32(r + action::kSdResp);
    varieties(vl);
    sd_def(in_sd);
    sd_def(resp);
  }

  void varieties(std::uint32_t off) {
    if (off == kNone) return;
    std::uint64_t p = in(vl_, off);
    if (!first_visit(p)) return;
    w32(p);
    std::uint32_t count = w32(p + 4);
    // Refuses a bad count before any pair is converted. A range is two words, so a count of 2
    // takes 16 bytes and 4 turns of the loop.
    need(p + 8, 8ull * count);
    for (std::uint64_t k = 0; k < 2ull * count; ++k) w32(p + 8 + 4 * k);
  }

  void valid(std::uint32_t off, std::uint32_t type) {
    if (off == kNone) return;
    std::uint64_t p = in(vv_, off);
    if (!first_visit(p)) return;
    w32(p);
    std::uint32_t count = w32(p + 4);
    need(p + kListHeadSize, static_cast<std::uint64_t>(count) * kValidEntrySize);
    // Entries bound single elements, so an array type is lowered by 11 to its element type, as
    // value() does for the elements themselves.
    std::uint32_t et = type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY ? type - 11 : type;
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint64_t e = p + kListHeadSize + static_cast<std::uint64_t>(k) * kValidEntrySize;
      value(e, et, 0);
      value(e + 8, et, 0);
      w16(e + 16);
    }
  }

  void sd_def(std::uint32_t off) {
    if (off == kNone) return;
    std::uint64_t p = in(sd_, off);
    if (!first_visit(p)) return;
    w32(p);
    std::uint32_t count = w32(p + 4);
    need(p + kListHeadSize, static_cast<std::uint64_t>(count) * kSdFieldSize);
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint64_t f = p + kListHeadSize + static_cast<std::uint64_t>(k) * kSdFieldSize;
      w32(f + sdfield::kName);
      std::uint32_t type = w32(f + sdfield::kType);
      w16(f + sdfield::kDispMsgId);
      w16(f + sdfield::kDscrMsgId);
      std::uint32_t vv = w32(f + sdfield::kValidVals);
      w32(f + sdfield::kActionId);
      w16(f + sdfield::kValidType);
      valid(vv, type);
    }
  }

  // Converts one slot by its type. A number lies in the slot itself; the other types handled here
  // put an offset there, and the target may hold further slots, for which this calls itself.
  // Callers start at depth 0 and depth 5 is refused, which limits the recursion over a chain of
  // nested values; one that leads back to itself is stopped by first_visit.
  void value(std::uint64_t slot, std::uint32_t type, int depth) {
    if (depth > 4) throw Refused{slot, "a value is nested too deeply"};
    switch (type) {
      case KZ_INT32: case KZ_UINT32: case KZ_FLOAT32: w32(slot); return;
      case KZ_INT64: case KZ_UINT64: case KZ_FLOAT64: w64(slot); return;
      case KZ_CHAR_PTR: case KZ_RSRC_HANDLE_PTR: w32(slot); return;
      default: break;
    }
    if (type < KZ_BINARY_PTR || type > KZ_SD_PTR_ARRAY) return;  // no value in the slot
    std::uint32_t off = w32(slot);
    if (off == kNone) return;
    std::uint64_t p = in(str_, off);
    if (!first_visit(p)) return;
    // Only the length word is converted; the bytes after it stay as they are.
    if (type == KZ_BINARY_PTR || type == KZ_SBS_PTR) {
      w32(p);
      return;
    }
    std::uint32_t count = w32(p);
    if (type == KZ_SD_PTR) {
      need(p + 8, static_cast<std::uint64_t>(count) * kSdElementSize);
      for (std::uint32_t k = 0; k < count; ++k) {
        std::uint64_t e = p + 8 + static_cast<std::uint64_t>(k) * kSdElementSize;
        std::uint32_t et = w32(e);
        value(e + 8, et, depth + 1);
      }
      return;
    }
    // Array slots take 8 bytes whatever the element type: a count of 3 needs 24 bytes, with slots
    // at p + 8, p + 16 and p + 24.
    need(p + 8, 8ull * count);
    for (std::uint32_t k = 0; k < count; ++k) value(p + 8 + 8ull * k, type - 11, depth + 1);
  }

  std::uint8_t* p_;
  std::size_t n_;
  bool to_host_;
  std::uint64_t base_ = 0;
  std::uint32_t vl_ = kNone, sd_ = kNone, vv_ = kNone, str_ = kNone;
  std::set<std::uint64_t> visited_;
};

}  // namespace

// Converts the whole image in place, then writes a new integrity word. Fields are turned as the
// walk meets them, so after a refusal part of the image may already be converted; a caller who
// still needs the old bytes must keep a copy.
bool swap_cdef(std::uint8_t* data, std::size_t size, bool to_host, DecodeError* err) {
  if (size < hdr::kSize || size % 4) {
    err->test = 1;
    err->value = size;
    err->what = "the image is shorter than its header or not whole words";
    return false;
  }
  try {
    Swapper s(data, size, to_host);
    s.run();
  } catch (const Refused& r) {
    err->test = 4;
    err->value = r.where;
    err->what = r.what;
    return false;
  }
  // Has to follow run(), as it is computed over the converted bytes.
  std::uint32_t x = integrity_word(data, size);
  // Stored low byte first on either host and in either direction: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) data[hdr::kChecksum + i] = static_cast<std::uint8_t>(x >> (8 * i));
  return true;
}

}  // namespace kz::cdef
