// Feeds the daemon group's receiver what a peer could send: the input is cut
// into provider messages (a 2-byte length before each), each handed to the
// segment reader in turn, and the last one also read as a reject vote's
// error message.
#include <cstddef>
#include <cstdint>

#include "domainmgrd/groupmsg/gsl_error_msg.h"
#include "domainmgrd/groupmsg/segment_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dmg::SegmentReader r;
  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t n = static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    r.accept(data + at, n);
    if (r.complete() && r.payload().size() != static_cast<std::size_t>(r.totalLen())) __builtin_trap();
    std::uint64_t node = 0;
    if (cu_error_t* e = dmg::convertGSLMsgToError(data + at, n, &node)) cu_rel_error_1(e);
    at += n;
  }
  return 0;
}
