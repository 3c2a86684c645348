// Test helper: runs pulsard's interface discovery where it is started (a test node's
// network namespace) and prints what it found, one line per entry, then the match of
// every address given on the command line.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pulsard/config/local_interfaces.h"
#include "pulsard/log/log_files.h"
#include "hb_common/util/message_levels.h"

namespace {
std::string dotted(std::uint32_t a) {
  in_addr x;
  x.s_addr = a;
  return inet_ntoa(x);
}
}  // namespace

int main(int argc, char** argv) {
  print_level_init();
  if (log_open("ifprobe", false, nullptr, "C", {.redirect_std_streams = false}) != 0) return 3;
  if (get_adapter_information({{"serial0", inet_addr("192.168.250.1")}}) != 0) return 4;
  for (const adapter_info& e : all_adapters) {
    if (e.name[0] == '\0') continue;
    std::printf("entry %s %s %s mask=%s bcast=%d flags=0x%lx mtu=%u\n", e.name, dotted(e.alias_address).c_str(),
                dotted(e.adapter_address).c_str(), dotted(e.subnet_mask).c_str(), e.broadcast_capable, e.flags,
                e.mtu_size);
  }
  for (int i = 1; i < argc; ++i) {
    local_adapter_facts f = match_local_adapter(inet_addr(argv[i]));
    if (!f.found) {
      std::printf("match %s none\n", argv[i]);
      continue;
    }
    std::printf("match %s %s maskbits=%d bcast=%d down=%d quiesced=%d\n", argv[i], f.name, f.maskbits,
                f.broadcast_supported, f.is_down, f.is_quiesced);
  }
  return 0;
}
