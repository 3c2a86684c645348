#include <bit>
#include <cstring>

#include "domainmgrd/groupmsg/gsl_error_format.h"
#include "domainmgrd/groupmsg/gsl_error_msg.h"

namespace dmg {

namespace {

template <class T>
void put(std::vector<unsigned char>& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A text's room: the text, its NUL and zeros to a multiple of 4.
std::size_t padded(std::size_t n) { return (n + 1 + 3) & ~std::size_t{3}; }

// Appends a text at the end of the message and returns its offset; 0 when
// there is none or no room is left at all. A text longer than the room is
// cut, at a character boundary of UTF-8.
std::uint32_t save_string(std::vector<unsigned char>& b, const char* s) {
  if (!s) return 0;
  std::size_t at = b.size();
  if (at + 4 > kMaxGSLMsgSize) return 0;
  std::size_t n = std::strlen(s);
  std::size_t most = ((kMaxGSLMsgSize - at) & ~std::size_t{3}) - 1;
  if (n > most) {
    n = most;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  }
  b.resize(at + padded(n), 0);
  std::memcpy(b.data() + at, s, n);
  return static_cast<std::uint32_t>(at);
}

}  // namespace

bool isGSLMsgHdr(const void* data, std::size_t size) {
  return data && size > 0 && *static_cast<const unsigned char*>(data) >= 16;
}

void initGSLMsgHdr(unsigned char* out, std::uint16_t reqCode, std::uint32_t length, std::uint64_t nodeId,
                   std::uint32_t nodeNumber, const char* lcMessage) {
  std::memset(out, 0, kGSLHeaderSize);
  out[0] = kGSLSourceEnv;
  if constexpr (std::endian::native == std::endian::big) out[0] &= static_cast<unsigned char>(~kGSLLittleEndian);
  out[1] = kGSLVersion;
  std::memcpy(out + kGSLOffReqCode, &reqCode, 2);
  std::memcpy(out + kGSLOffLength, &length, 4);
  std::memcpy(out + kGSLOffNodeId, &nodeId, 8);
  std::memcpy(out + kGSLOffNodeNumber, &nodeNumber, 4);
  if (lcMessage) {
    std::size_t n = strnlen(lcMessage, kGSLLcMessageSize - 1);
    std::memcpy(out + kGSLOffLcMessage, lcMessage, n);
  }
}

std::vector<unsigned char> buildGSLErrorMsg(std::uint32_t initiator, std::uint64_t nodeId, unsigned nodeNumber,
                                            const cu_error_t* err, const char* lcMessage) {
  std::vector<unsigned char> b;
  if (!err) return b;
  std::size_t n = err->cu_args ? err->cu_arg_cnt : 0;
  if (n > CU_MAX_ERROR_ARGS) n = CU_MAX_ERROR_ARGS;
  // Room for the argument records comes first; what does not fit is left out.
  std::size_t most = (kMaxGSLMsgSize - kGSLArgsStart) / kGSLArgSize;
  if (n > most) n = most;
  b.assign(kGSLArgsStart + kGSLArgSize * n, 0);
  initGSLMsgHdr(b.data(), kGSLErrorRequest, 0, nodeId, nodeNumber, lcMessage);
  put<std::uint32_t>(b, kGSLOffInitiator, initiator);
  put<std::int32_t>(b, kGSLOffErrorId, err->cu_error_id);
  put<std::int32_t>(b, kGSLOffMsgSet, err->cu_msg_set);
  put<std::int32_t>(b, kGSLOffMsgNum, err->cu_msg_num);
  put<std::uint16_t>(b, kGSLOffArgCnt, static_cast<std::uint16_t>(n));
  // An empty first-failure id (the library's "none") is not sent.
  const char* ffdc = err->cu_ffdc_id && *err->cu_ffdc_id ? err->cu_ffdc_id : nullptr;
  put<std::uint16_t>(b, kGSLOffFfdc, static_cast<std::uint16_t>(save_string(b, ffdc)));
  put<std::uint16_t>(b, kGSLOffMsgCat, static_cast<std::uint16_t>(save_string(b, err->cu_msg_cat)));
  put<std::uint16_t>(b, kGSLOffDefMsg, static_cast<std::uint16_t>(save_string(b, err->cu_msg_default)));
  for (std::size_t i = 0; i < n; ++i) {
    const cu_error_arg_t& a = err->cu_args[i];
    std::size_t at = kGSLArgsStart + kGSLArgSize * i;
    put<std::uint32_t>(b, at, static_cast<std::uint32_t>(a.cu_arg_type));
    switch (a.cu_arg_type) {
      case CU_ERROR_ARG_INT: put<std::int32_t>(b, at + 8, a.cu_arg_value.cu_arg_int); break;
      case CU_ERROR_ARG_LONG: put<std::int64_t>(b, at + 8, a.cu_arg_value.cu_arg_long); break;
      case CU_ERROR_ARG_LONG_LONG: put<std::int64_t>(b, at + 8, a.cu_arg_value.cu_arg_long_long); break;
      case CU_ERROR_ARG_DOUBLE: put<double>(b, at + 8, a.cu_arg_value.cu_arg_double); break;
      case CU_ERROR_ARG_CHAR_STR: put<std::uint32_t>(b, at + 8, save_string(b, a.cu_arg_value.cu_arg_char_str)); break;
      default:
        // A pointer means nothing on another node and is not given away.
        break;
    }
  }
  put<std::uint32_t>(b, kGSLOffLength, static_cast<std::uint32_t>(b.size()));
  return b;
}

std::vector<unsigned char> buildGSLErrorMsg(std::uint64_t nodeId, unsigned nodeNumber, const cu_error_t* err) {
  return buildGSLErrorMsg(nodeNumber, nodeId, nodeNumber, err, nullptr);
}

}  // namespace dmg
