// A probe of one local adapter through the adapter health library, for tests that
// run it inside a node's network namespace and read what it prints.
//   netmon_nm_probe <local address> [--ping a.b.c.d]... [--no-ping] [--find a.b.c.d]...
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netmon/health/netmon_library.h"

namespace {

// Runs one adapter through the library's whole cycle and prints each result as a key, a space and
// a value, the form the interface tests split apart. It initializes the library, sets the ping
// list, looks up addresses, polls until the adapter is quiet, then asks for its status between two
// sets of counters. This global carries the chosen address to the mapping callback and must be set
// before nmInit.
in_addr_t local_address = 0;

// Both sides are in network byte order, so they compare without conversion.
int map_local_only(const sockaddr_in* a, const char*) { return a->sin_addr.s_addr == local_address ? 1 : -1; }

sockaddr_in make(const char* dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <local address> [--ping A]... [--no-ping] [--find A]...\n", argv[0]);
    return 2;
  }
  sockaddr_in local = make(argv[1]);
  local_address = local.sin_addr.s_addr;
  std::vector<sockaddr_in> pings;
  std::vector<std::string> finds;
  bool no_ping = false;
  for (int i = 2; i < argc; ++i) {
    // An option without its value fails the bounds test, matches no other branch and is ignored.
    if (std::strcmp(argv[i], "--ping") == 0 && i + 1 < argc) pings.push_back(make(argv[++i]));
    else if (std::strcmp(argv[i], "--find") == 0 && i + 1 < argc) finds.emplace_back(argv[++i]);
    else if (std::strcmp(argv[i], "--no-ping") == 0) no_ping = true;
  }
  FILE* diag = std::fopen("nmDiag.probe", "a");
  int rc = nmInit(nullptr, &map_local_only, diag);
  std::printf("init %d\n", rc);
  if (rc != 0) return 1;
  nmSetPingIpList(pings.data(), static_cast<int>(pings.size()));
  nmAdapterTag* a = nmGetAdapterByPaddr(reinterpret_cast<const sockaddr*>(&local));
  if (a == nullptr) {
    std::printf("adapter none\n");
    return 0;
  }
  std::printf("adapter %s nalias %d supported %d\n", nmAdapterGetName(a), a->nalias, nmAdapterGetSupported(a));
  for (const std::string& f : finds) {
    sockaddr_in fa = make(f.c_str());
    nmAdapterTag* found = nmGetAdapterByPaddr(reinterpret_cast<const sockaddr*>(&fa));
    std::printf("find %s %s\n", f.c_str(), found != nullptr ? nmAdapterGetName(found) : "none");
  }
  // Let the counters settle into a quiet adapter, as between the health thread's polls.
  for (int i = 0, quiet = 0; i < 20 && quiet < 3 && a->istate != NM_ISTATE_DOWN; ++i) {
    // At most 20 rounds of 300 ms, about 6 s; three quiet polls in a row end it sooner, and one
    // that is not quiet restarts the count. A down adapter ends it at once.
    usleep(300 * 1000);
    nmPoll();
    quiet = a->istate == NM_ISTATE_QUIET ? quiet + 1 : 0;
  }
  std::printf("istate_before %s\n", nmAdapterIstateStr(a->istate));
  std::printf("rx_packets_before %llu\n", static_cast<unsigned long long>(a->data.now.rx_packets));
  std::printf("tx_packets_before %llu\n", static_cast<unsigned long long>(a->data.now.tx_packets));
  // The tests read 1 as up, 0 as down and -1 as unknown.
  int status = nmAdapterGetStatusNP(a, no_ping ? 1 : 0);
  std::printf("status %d\n", status);
  std::printf("istate_after %s\n", nmAdapterIstateStr(a->istate));
  // Comes after istate_after is printed, so that line shows the state the status call left, and
  // before the final counters are read.
  nmMinorPoll(a, 0);
  std::printf("rx_packets_after %llu\n", static_cast<unsigned long long>(a->data.now.rx_packets));
  std::printf("tx_packets_after %llu\n", static_cast<unsigned long long>(a->data.now.tx_packets));
  nmClose();
  return 0;
}
