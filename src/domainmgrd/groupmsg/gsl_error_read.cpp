/*
 * Turns a received group-leader error message into an error object: the bytes are first brought to
 * this host's order in place, then length, counts and offsets are checked before an argument or
 * text is taken from them. The in-place convertGSLMsgToError runs byteSwapGSLMsg before it reads
 * the request code; the const form copies the payload and hands the copy to the in-place one.
 * Texts go to the error builder as pointers into the message, so the buffer has to stay alive
 * until the builder returns.
 */
#include <bit>
#include <cstring>

#include "domainmgrd/groupmsg/gsl_error_format.h"
#include "domainmgrd/groupmsg/gsl_error_msg.h"

namespace dmg {

namespace {

constexpr bool kHostLittle = std::endian::native == std::endian::little;

template <class T>
T get(const unsigned char* p) {
  // Copied with memcpy because a field may lie at any address in the message, where a cast pointer
  // could be misaligned.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void swap_bytes(unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

// The text at `off`: "" (none) for offset 0, null when the offset lies
// outside [first, len) or no NUL ends the text before `len`.
const char* text_at(const unsigned char* m, std::uint32_t len, std::uint32_t first, std::uint32_t off, bool* none) {
  *none = off == 0;
  if (off == 0) return "";
  // An offset below `first` would point into the header or the argument records, so it counts as
  // malformed and not as a text.
  if (off < first || off >= len) return nullptr;
  return std::memchr(m + off, 0, len - off) ? reinterpret_cast<const char*>(m + off) : nullptr;
}

}  // namespace

void byteSwapGSLMsg(unsigned char* m, std::size_t size) {
  if (!m || size < kGSLOffLength + 4 || !isGSLMsgHdr(m, size)) return;
  bool little = (m[0] & kGSLLittleEndian) != 0;
  bool convert;
  if (m[1] >= 2) {
    convert = little != kHostLittle;
  } else {
    // Early senders set no order bit: a length that reads as 2048 or more
    // (never the case for a message of one provider message) is foreign,
    // when it reads as less the other way round; so converting twice changes
    // nothing.
    unsigned char swapped[4];
    std::memcpy(swapped, m + kGSLOffLength, 4);
    swap_bytes(swapped, 4);
    // A foreign length of 100 reads as 0x64000000, far above 2048, and as 100 when swapped, so the
    // message is converted; on a second call it reads as 100 and is left alone.
    convert = get<std::uint32_t>(m + kGSLOffLength) >= 2048 && get<std::uint32_t>(swapped) < 2048;
  }
  if (!convert) return;
  // Request code and length are swapped before the rest, because both decide below how many more
  // bytes may be touched.
  swap_bytes(m + kGSLOffReqCode, 2);
  swap_bytes(m + kGSLOffLength, 4);
  std::uint32_t len = get<std::uint32_t>(m + kGSLOffLength);
  std::size_t bound = len < size ? len : size;
  if (bound >= kGSLHeaderSize) {
    swap_bytes(m + kGSLOffNodeId, 8);
    swap_bytes(m + kGSLOffNodeNumber, 4);
  }
  // The body's fixed fields end at 56: a message without arguments or texts
  // is that long and is converted too (a bound of 72 would leave it foreign).
  if (get<std::uint16_t>(m + kGSLOffReqCode) == kGSLErrorRequest && bound >= kGSLArgsStart) {
    for (unsigned off : {kGSLOffInitiator, kGSLOffErrorId, kGSLOffMsgSet, kGSLOffMsgNum}) swap_bytes(m + off, 4);
    for (unsigned off : {kGSLOffFfdc, kGSLOffMsgCat, kGSLOffDefMsg, kGSLOffArgCnt}) swap_bytes(m + off, 2);
    std::size_t n = get<std::uint16_t>(m + kGSLOffArgCnt);
    // An argument count whose records do not fit leaves them unswapped; the reader turns such a
    // message down by its own checks.
    if (bound >= kGSLArgsStart + kGSLArgSize * n) {
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char* a = m + kGSLArgsStart + kGSLArgSize * i;
        // The type goes first: only in host order does it tell whether the value at offset 8 has 4
        // bytes, 8 bytes or none to convert.
        swap_bytes(a, 4);
        switch (get<std::uint32_t>(a)) {
          case CU_ERROR_ARG_INT:
          case CU_ERROR_ARG_CHAR_STR: swap_bytes(a + 8, 4); break;
          case CU_ERROR_ARG_LONG:
          case CU_ERROR_ARG_LONG_LONG:
          case CU_ERROR_ARG_DOUBLE:
          case CU_ERROR_ARG_VOID_PTR: swap_bytes(a + 8, 8); break;
          default: break;
        }
      }
    }
  }
  // From version 2 on, this bit is what makes a second call return early, since the message now
  // states this host's order.
  if (kHostLittle) m[0] |= kGSLLittleEndian;
  else m[0] &= static_cast<unsigned char>(~kGSLLittleEndian);
}

int convertGSLMsgToError(unsigned char* m, std::size_t size, cu_error_t** err) {
  if (err) *err = nullptr;
  if (!m || size < kGSLHeaderSize || !isGSLMsgHdr(m, size)) return -1;
  byteSwapGSLMsg(m, size);
  if (get<std::uint16_t>(m + kGSLOffReqCode) != kGSLErrorRequest) return -1;
  if (!err) return 0;
  std::uint32_t len = get<std::uint32_t>(m + kGSLOffLength);
  // Bytes after the stated length are ignored, but a length beyond the bytes present, or one that
  // ends before the argument area, yields no error object.
  if (len < kGSLArgsStart || len > size) return 0;
  std::uint32_t n = get<std::uint16_t>(m + kGSLOffArgCnt);
  // The limit guards the fixed array `args` below.
  if (n > CU_MAX_ERROR_ARGS) return 0;
  std::uint32_t first = kGSLArgsStart + kGSLArgSize * n;
  if (first > len) return 0;
  bool noFfdc, noCat, noDef, none;
  const char* ffdc = text_at(m, len, first, get<std::uint16_t>(m + kGSLOffFfdc), &noFfdc);
  const char* cat = text_at(m, len, first, get<std::uint16_t>(m + kGSLOffMsgCat), &noCat);
  const char* def = text_at(m, len, first, get<std::uint16_t>(m + kGSLOffDefMsg), &noDef);
  if (!ffdc || !cat || !def) return 0;
  cu_error_arg_t args[CU_MAX_ERROR_ARGS];
  // Zeroed so that a pointer argument or one of unknown type, which get a type but no value below,
  // carry zero bytes.
  std::memset(args, 0, sizeof args);
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned char* p = m + kGSLArgsStart + kGSLArgSize * i;
    cu_error_arg_t& a = args[i];
    switch (get<std::uint32_t>(p)) {
      case CU_ERROR_ARG_INT:
        a.cu_arg_type = CU_ERROR_ARG_INT;
        a.cu_arg_value.cu_arg_int = get<std::int32_t>(p + 8);
        break;
      case CU_ERROR_ARG_LONG:
        a.cu_arg_type = CU_ERROR_ARG_LONG;
        a.cu_arg_value.cu_arg_long = static_cast<long>(get<std::int64_t>(p + 8));
        break;
      case CU_ERROR_ARG_LONG_LONG:
        a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
        a.cu_arg_value.cu_arg_long_long = get<std::int64_t>(p + 8);
        break;
      case CU_ERROR_ARG_DOUBLE:
        a.cu_arg_type = CU_ERROR_ARG_DOUBLE;
        a.cu_arg_value.cu_arg_double = get<double>(p + 8);
        break;
      case CU_ERROR_ARG_CHAR_STR: {
        const char* s = text_at(m, len, first, get<std::uint32_t>(p + 8), &none);
        // One bad text offset drops the whole message, unlike an unknown argument type.
        if (!s) return 0;
        a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
        a.cu_arg_value.cu_arg_char_str = none ? nullptr : const_cast<char*>(s);
        break;
      }
      case CU_ERROR_ARG_VOID_PTR:
        // Another node's pointer means nothing here.
        a.cu_arg_type = CU_ERROR_ARG_VOID_PTR;
        break;
      default:
        // A type this node does not know still lets the message through.
        a.cu_arg_type = CU_ERROR_ARG_RESERVED;
        break;
    }
  }
  cu_error_t* e = nullptr;
  if (cu_apkg_error_1(&e, get<std::int32_t>(m + kGSLOffErrorId), noFfdc ? nullptr : ffdc, noCat ? nullptr : cat,
                      get<std::int32_t>(m + kGSLOffMsgSet), get<std::int32_t>(m + kGSLOffMsgNum),
                      noDef ? nullptr : def, args, n) != 0)
    return 0;
  *err = e;
  return 0;
}

cu_error_t* convertGSLMsgToError(const unsigned char* data, std::size_t size, std::uint64_t* nodeId) {
  if (nodeId) *nodeId = 0;
  if (!data || size < kGSLHeaderSize || size > kMaxGSLMsgSize * 2) return nullptr;
  std::vector<unsigned char> m(data, data + size);
  cu_error_t* e = nullptr;
  // A malformed message also returns 0, only without an object, so both have to be tested.
  if (convertGSLMsgToError(m.data(), m.size(), &e) != 0 || !e) return nullptr;
  if (nodeId) *nodeId = get<std::uint64_t>(m.data() + kGSLOffNodeId);
  return e;
}

}  // namespace dmg
