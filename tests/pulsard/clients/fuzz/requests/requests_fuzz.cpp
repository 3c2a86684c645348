// Fuzz target: what a local client writes to the daemon's client socket. One client
// monitor serves the whole run, over its real listening socket, as the daemon's main
// loop does; each input is written by a new connection, as a stream of records
// framed by their length words, and the connection then asks for the configuration
// and ends its stream: the reply tells that the monitor has taken everything before. Nothing a client
// sends may crash the daemon or stop it answering.
// The process id of each framed request is set to this process's own, so that the
// requests get past the check of the sender to the handlers behind it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hb_common/util/byte_order.h"
#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_kinds.h"
#include "support/fake_topology.h"
#include "support/log_capture.h"
#include "support/monitor_host.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;

struct World {
  TempDir dir;
  FakeTopology topo;
  std::unique_ptr<MonitorHost> host;
  World() {
    capture_client_log();
    topo.name_network(0, "net_0", "ether");
    topo.name_network(1, "net_1", "ether");
    for (int n = 1; n <= 4; ++n) {
      topo.add_adapter(n, 0, ("10.0.0." + std::to_string(n)).c_str(), "eth0");
      topo.add_adapter(n, 1, ("10.1.0." + std::to_string(n)).c_str(), "eth1");
      topo.reachable[static_cast<std::size_t>(n)] = Hb_True;
    }
    topo.form_group(0, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    host = std::make_unique<MonitorHost>(topo, dir.file("server_socket"));
    if (!host->ok()) std::abort();
  }
};

World* g_world = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_world == nullptr) g_world = new World();
  std::vector<std::uint8_t> bytes(data, data + size);
  // Each framed record's process id becomes this process's.
  for (std::size_t at = 0; at + kFrameLengthSize <= bytes.size();) {
    const std::int32_t length = decode_frame_length(&bytes[at], kHostOrder);
    if (length <= 0) break;
    const std::size_t record = at + kFrameLengthSize;
    if (record + 68 <= bytes.size()) store_u32(&bytes[record + 64], static_cast<std::uint32_t>(::getpid()), kHostOrder);
    at = record + static_cast<std::size_t>(length);
  }
  {
    RawClient c(g_world->host->listener_path());
    if (!c.ok()) std::abort();
    (void)c.send_bytes(bytes);
    Reply r;
    // The end of the stream follows, so a record the input left unfinished ends the
    // connection at once instead of waiting for the rest.
    if (c.request(HB_GET_CONFIG_INFO)) {
      ::shutdown(c.fd(), SHUT_WR);
      (void)c.wait_for(HB_CONFIGURATION_INFO, r, 2000);
    }
  }
  // Whatever the input was, the daemon still answers a well-behaved client.
  RawClient check(g_world->host->listener_path());
  Reply r;
  const auto t0 = std::chrono::steady_clock::now();
  const bool answered = check.request(HB_GET_CONFIG_INFO) && check.wait_for(HB_CONFIGURATION_INFO, r, 10000);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  if (!answered) {
    char peek = 0;
    errno = 0;
    const ssize_t n = ::recv(check.fd(), &peek, 1, MSG_DONTWAIT | MSG_PEEK);
    std::fprintf(stderr, "check fd %d: recv %zd errno %d, %zu records skipped, %ld ms\n", check.fd(), n, errno,
                 check.skipped().size(), ms);
    std::fprintf(stderr, "the client monitor no longer answers: connected %d (errno %d), %zu clients\n", check.ok(),
                 check.connect_errno(), g_world->host->clients());
    const std::vector<std::string> lines = client_log_lines();
    for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
      std::fprintf(stderr, "  %s\n", lines[i].c_str());
    std::abort();
  }
  return 0;
}
