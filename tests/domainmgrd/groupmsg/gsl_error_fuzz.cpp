// Feeds the proposer's reader a reject vote's error message as any peer
// could send it: converted in place (a second conversion must change
// nothing), read, and an error that comes out is built again and must read
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "domainmgrd/groupmsg/gsl_error_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> m(data, data + size);
  dmg::byteSwapGSLMsg(m.data(), m.size());
  std::vector<unsigned char> once = m;
  dmg::byteSwapGSLMsg(m.data(), m.size());
  if (m != once) __builtin_trap();

  std::uint64_t node = 0;
  cu_error_t* e = dmg::convertGSLMsgToError(data, size, &node);
  if (!e) return 0;
  std::vector<unsigned char> again = dmg::buildGSLErrorMsg(node, 1, e);
  cu_error_t* back = dmg::convertGSLMsgToError(static_cast<const unsigned char*>(again.data()), again.size(), nullptr);
  if (!back || back->cu_error_id != e->cu_error_id || back->cu_msg_num != e->cu_msg_num ||
      back->cu_arg_cnt != e->cu_arg_cnt)
    __builtin_trap();
  cu_rel_error_1(back);
  cu_rel_error_1(e);
  return 0;
}
