// Fuzzes the byte-order converters. Byte 0 picks the converter (records,
// commands by kind, one resource-manager command, a value of a data type with
// the rest as its area), the rest is the buffer. A converter must stay inside
// the buffer it is given and answer one of its codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/tav_peer/peer_convert.h"
#include "proto/tav_peer/peer_header.h"

using namespace tpeer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t pick = data[0], arg = data[1];
  // A buffer of its own, exactly the input's length, so that the sanitizer sees
  // any step outside it.
  std::vector<std::uint8_t> buf(data + 2, data + size);
  std::uint8_t* p = buf.data();
  std::size_t n = buf.size();
  int rc = kOk;
  switch (pick % 20) {
    case 0: rc = convert_pmc(p, n); break;
    case 1: rc = convert_locinfo(p, n); break;
    case 2: rc = convert_credinfo(p, n); break;
    case 3: rc = convert_prh(p, n); break;
    case 4: rc = convert_prt(p, n); break;
    case 5: rc = convert_rh(p, arg, n); break;
    case 6: rc = convert_pmr(p, arg, n); break;
    case 7: rc = convert_psr(p, n); break;
    case 8: rc = convert_prr(p, n); break;
    case 9: rc = convert_ppdr(p, n, arg & 1); break;
    case 10: rc = convert_pav(p, n); break;
    case 11: rc = convert_pclr(p, n); break;
    case 12: rc = convert_pfc(p, n); break;
    case 13: rc = convert_cdef(p, n); break;
    case 14:
    case 15:
    case 16: rc = convert_commands(p, n, static_cast<std::uint8_t>(arg % 13)); break;
    case 17: rc = convert_rm_command(p, n); break;
    default:
      if (n < 8) return 0;
      rc = convert_value(p, arg % 24, p + 8, n - 8);
      break;
  }
  if (rc != kOk && rc != kMalformed && rc != kCannotConvert) std::abort();
  return 0;
}
