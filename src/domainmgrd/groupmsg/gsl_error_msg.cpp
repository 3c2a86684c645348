/*
 * Packs a cu_error_t into one flat message for another node and rebuilds an error from such a
 * message. The builder lays down a fixed header and one record per argument, then appends the
 * texts, which the records and header refer to by offset. Numbers are written high byte first, so
 * both ends agree whatever their hosts. The reader checks sizes, counts and offsets before
 * following them, and refuses the whole message when one does not hold.
 */
#include "domainmgrd/groupmsg/gsl_error_msg.h"

#include <cstring>
#include <string>

#include "domainmgrd/groupmsg/gsl_error_format.h"

namespace dmg {

namespace {

// The vector must already reach at + 4, since nothing is grown here; 257 is stored as 00 00 01 01.
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void put64(std::vector<unsigned char>& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t get64(const unsigned char* p) { return std::uint64_t{get32(p)} << 32 | get32(p + 4); }

// Appends a text with its NUL when it fits; returns its offset (0: none).
std::uint32_t add_text(std::vector<unsigned char>& b, const char* s, std::size_t* len) {
  *len = 0;
  if (!s) return 0;
  std::size_t n = std::strlen(s);
  // There must be room for at least one character and the NUL. With the limit of 2000, a message
  // of 1900 bytes takes up to 99 characters, and one of 1999 takes none.
  if (b.size() + 1 >= kMaxGSLMsgSize) return 0;
  std::size_t room = kMaxGSLMsgSize - b.size() - 1;
  if (n > room) n = room;
  std::uint32_t at = static_cast<std::uint32_t>(b.size());
  b.insert(b.end(), s, s + n);
  b.push_back(0);
  *len = n;
  return at;
}

// A NUL-terminated text at `off` inside the message; null when it is not one.
const char* text_at(const unsigned char* data, std::size_t size, std::uint32_t off) {
  // Offset 0 stands for an absent text and reads as empty, which keeps it apart from the null
  // given for a bad offset.
  if (off == 0) return "";
  if (off < kGSLMsgHeaderSize || off >= size) return nullptr;
  // The search ends at the message's end, so a text without its NUL inside the message is refused.
  const void* nul = std::memchr(data + off, 0, size - off);
  return nul ? reinterpret_cast<const char*>(data + off) : nullptr;
}

}  // namespace

bool isGSLMsgHdr(const void* data, std::size_t size) {
  return data && size > 0 && *static_cast<const unsigned char*>(data) >= 16;
}

std::vector<unsigned char> buildGSLErrorMsg(std::uint64_t nodeId, unsigned nodeNumber, const cu_error_t* err) {
  std::vector<unsigned char> b;
  // No error gives an empty message, which callers can tell by its size.
  if (!err) return b;
  std::uint32_t n = err->cu_args ? err->cu_arg_cnt : 0;
  if (n > CU_MAX_ERROR_ARGS) n = CU_MAX_ERROR_ARGS;
  while (n > 0 && kGSLMsgHeaderSize + kGSLMsgInsertSize * n > kMaxGSLMsgSize) --n;
  // The records are laid out before any text, so their places stay fixed while the vector grows;
  // the zeros also serve as the value of arguments that carry none.
  b.assign(kGSLMsgHeaderSize + kGSLMsgInsertSize * n, 0);
  b[0] = kGSLMsgMarker;
  b[1] = 1;
  b[2] = static_cast<unsigned char>(kGSLMsgRequest >> 8);
  b[3] = static_cast<unsigned char>(kGSLMsgRequest & 0xff);
  put64(b, 8, nodeId);
  put32(b, 16, nodeNumber);
  put32(b, 20, static_cast<std::uint32_t>(err->cu_error_id));
  put32(b, 24, static_cast<std::uint32_t>(err->cu_msg_set));
  put32(b, 28, static_cast<std::uint32_t>(err->cu_msg_num));
  put32(b, 32, n);
  std::size_t len = 0;
  // Texts take the remaining room in call order: failure id, catalog, default text, then the text
  // arguments. Later ones are the first to be cut or left out.
  put32(b, 36, add_text(b, err->cu_ffdc_id, &len));
  put32(b, 40, add_text(b, err->cu_msg_cat, &len));
  put32(b, 44, add_text(b, err->cu_msg_default, &len));
  for (std::uint32_t i = 0; i < n; ++i) {
    const cu_error_arg_t& a = err->cu_args[i];
    std::size_t at = kGSLMsgHeaderSize + kGSLMsgInsertSize * i;
    put32(b, at, static_cast<std::uint32_t>(a.cu_arg_type));
    switch (a.cu_arg_type) {
      // Sign-extended to 64 bits so that the integer types share one 8-byte field: -1 becomes
      // eight FF bytes.
      case CU_ERROR_ARG_INT: put64(b, at + 4, static_cast<std::uint64_t>(static_cast<std::int64_t>(a.cu_arg_value.cu_arg_int))); break;
      case CU_ERROR_ARG_LONG: put64(b, at + 4, static_cast<std::uint64_t>(static_cast<std::int64_t>(a.cu_arg_value.cu_arg_long))); break;
      case CU_ERROR_ARG_LONG_LONG: put64(b, at + 4, static_cast<std::uint64_t>(a.cu_arg_value.cu_arg_long_long)); break;
      case CU_ERROR_ARG_DOUBLE: {
        std::uint64_t bits;
        // Copies the bit pattern; a cast would convert the value and lose the fraction.
        std::memcpy(&bits, &a.cu_arg_value.cu_arg_double, 8);
        put64(b, at + 4, bits);
        break;
      }
      case CU_ERROR_ARG_CHAR_STR: {
        std::uint32_t off = add_text(b, a.cu_arg_value.cu_arg_char_str, &len);
        // A text argument splits the 8-byte value into offset and length, the length being that
        // after any cut.
        put32(b, at + 4, off);
        put32(b, at + 8, static_cast<std::uint32_t>(len));
        break;
      }
      default:
        put32(b, at, CU_ERROR_ARG_VOID_PTR);  // pointers mean nothing on another node
        break;
    }
  }
  // Written last because each text added has changed the size.
  put32(b, 4, static_cast<std::uint32_t>(b.size()));
  return b;
}

cu_error_t* convertGSLMsgToError(const unsigned char* data, std::size_t size, std::uint64_t* nodeId) {
  if (nodeId) *nodeId = 0;
  // The size test stands before the reads of data[0] and data[1], which rely on it.
  if (!data || size < kGSLMsgHeaderSize || size > kMaxGSLMsgSize || data[0] < 16 || data[1] != 1) return nullptr;
  if ((std::uint16_t{data[2]} << 8 | data[3]) != kGSLMsgRequest) return nullptr;
  std::uint32_t total = get32(data + 4);
  if (total < kGSLMsgHeaderSize || total > size) return nullptr;
  // From here on the message's own length is the bound: with 200 bytes given and 120 stated, an
  // offset of 150 is refused.
  size = total;
  std::uint32_t n = get32(data + 32);
  // The count is capped before it is multiplied, so the product cannot wrap and let the records
  // run past the end.
  if (n > CU_MAX_ERROR_ARGS || kGSLMsgHeaderSize + std::size_t{kGSLMsgInsertSize} * n > size) return nullptr;
  const char* ffdc = text_at(data, size, get32(data + 36));
  const char* cat = text_at(data, size, get32(data + 40));
  const char* dflt = text_at(data, size, get32(data + 44));
  if (!ffdc || !cat || !dflt) return nullptr;
  std::vector<cu_error_arg_t> args(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned char* p = data + kGSLMsgHeaderSize + kGSLMsgInsertSize * i;
    std::uint32_t type = get32(p);
    cu_error_arg_t& a = args[i];
    // Read as 64 bits for every type; a text argument reads its offset again from the first half.
    std::int64_t v = static_cast<std::int64_t>(get64(p + 4));
    switch (type) {
      case CU_ERROR_ARG_INT:
        a.cu_arg_type = CU_ERROR_ARG_INT;
        // Undoes the builder's widening.
        a.cu_arg_value.cu_arg_int = static_cast<std::int32_t>(v);
        break;
      case CU_ERROR_ARG_LONG:
        a.cu_arg_type = CU_ERROR_ARG_LONG;
        a.cu_arg_value.cu_arg_long = static_cast<long>(v);
        break;
      case CU_ERROR_ARG_LONG_LONG:
        a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
        a.cu_arg_value.cu_arg_long_long = v;
        break;
      case CU_ERROR_ARG_DOUBLE: {
        a.cu_arg_type = CU_ERROR_ARG_DOUBLE;
        std::uint64_t bits = static_cast<std::uint64_t>(v);
        std::memcpy(&a.cu_arg_value.cu_arg_double, &bits, 8);
        break;
      }
      case CU_ERROR_ARG_CHAR_STR: {
        const char* s = text_at(data, size, get32(p + 4));
        // text_at accepts offset 0 as empty, but a text argument must have a real text, so 0 is
        // refused here.
        if (!s || get32(p + 4) == 0) return nullptr;
        a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
        // Points into data rather than to a copy, so data must stay in place until the error has
        // been built.
        a.cu_arg_value.cu_arg_char_str = const_cast<char*>(s);
        break;
      }
      case CU_ERROR_ARG_VOID_PTR:
        a.cu_arg_type = CU_ERROR_ARG_VOID_PTR;
        // The value bytes are ignored, so no address from another node ever gets into the error.
        a.cu_arg_value.cu_arg_void_ptr = nullptr;
        break;
      default:
        return nullptr;
    }
  }
  cu_error_t* e = nullptr;
  // An absent or empty failure id is passed as null, while an absent catalog or default text goes
  // in as an empty string.
  if (cu_apkg_error_1(&e, static_cast<std::int32_t>(get32(data + 20)), *ffdc ? ffdc : nullptr, cat,
                      static_cast<int>(get32(data + 24)), static_cast<int>(get32(data + 28)), dflt, args.data(), n) != 0)
    return nullptr;
  // Set only on success; after any refusal the caller sees 0.
  if (nodeId) *nodeId = get64(data + 8);
  return e;
}

}  // namespace dmg
