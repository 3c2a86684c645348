// Provoking traffic on a quiet adapter with ICMP echo requests.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netmon/health/netmon_library.h"
#include "netmon/health/nm_internal.h"

namespace {

constexpr int kEchoBufferBytes = 1024;
// Number of remotes pinged between two checks of the adapter; a larger batch delays noticing a
// response.
constexpr int kRemoteBatch = 20;

std::string dotted_of(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// The address stays in network byte order, as send_echo expects it.
std::uint32_t ipv4_of(const sockaddr& a) { return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr; }

// One echo request in buffer; its length.
int build_echo(unsigned char* buffer, const nmAdapterTag* a) {
  nm_library_state& s = nm_state();
  std::memset(buffer, 0, kEchoBufferBytes);
  // The text starts behind the 8-byte ICMP header, and the limit keeps 21 bytes free after it. The
  // length is thus 8 + text + 21: for eth0 in cycle 7 the text has 48 characters and the packet 77
  // bytes.
  int text_len = std::snprintf(reinterpret_cast<char*>(buffer + 8), kEchoBufferBytes - 8 - 21,
                               "THIS IS A NETMON ICMP ECHO. Probing:%s Cycle:%d", a->interfaceName, s.pollCount);
  int length = text_len + 29;
  buffer[0] = 8;  // echo request
  buffer[1] = 0;
  auto id = static_cast<std::uint16_t>(s.myPID & 0xFFFF);
  auto seq = static_cast<std::uint16_t>(s.pollCount & 0xFFFF);
  std::memcpy(buffer + 4, &id, 2);
  std::memcpy(buffer + 6, &seq, 2);
  // The checksum has to be computed last, over the finished message, while its own field is still
  // zero from the memset.
  std::uint16_t sum = nmInCsum(buffer, length);
  std::memcpy(buffer + 2, &sum, 2);
  return length;
}

bool send_echo(int fd, std::uint32_t to, const unsigned char* echo, int length) {
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_addr.s_addr = to;
  // A short send counts as failure, just like -1.
  return sendto(fd, echo, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
         length;
}

void pause_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// The netmon.cf hosts and the subnet broadcast are sent from the adapter's address
// by whatever route the destination has (a host may sit behind another interface's
// gateway); the other probes leave through the adapter's device (nmOpenRawSocket).
bool open_unbound(nmAdapterTag* a) {
  if (!nmOpenRawSocket(a)) return false;
  // An option length of 0 removes the device binding. A failure is only logged, and the probe is
  // then sent with the binding still in place.
  if (setsockopt(a->rawSocket, SOL_SOCKET, SO_BINDTODEVICE, "", 0) != 0)
    diagf("ipStimFunc", "setsockopt() SO_BINDTODEVICE off for %s failed.\n", a->interfaceName);
  return true;
}

void bind_again(nmAdapterTag* a) {
  // The socket may be closed here, because the broadcast step calls this even when open_unbound
  // failed.
  if (a->rawSocket >= 0 &&
      setsockopt(a->rawSocket, SOL_SOCKET, SO_BINDTODEVICE, a->interfaceName, std::strlen(a->interfaceName) + 1) != 0)
    diagf("ipStimFunc", "setsockopt() SO_BINDTODEVICE device %s failed.\n", a->interfaceName);
}

// Re-samples the adapter and drains one pending ICMP datagram; true when it is no
// longer quiet (all raw sockets are then closed).
bool check(nmAdapterTag* a) {
  nm_library_state& s = nm_state();
  // The slot before histIndex, with the added NM_HIST_SLOTS keeping the index from going negative:
  // histIndex 0 gives the last slot. While histIndex stands still, repeated checks rewrite this
  // same slot.
  int slot = (s.histIndex - 1 + NM_HIST_SLOTS) % NM_HIST_SLOTS;
  // After a failed read the old difference must not count as fresh activity, so it is set to zero.
  if (!nmAdapterReadStats(a)) a->data.last = a->data.now;
  nm_fill_history(a, slot);
  nmAdapterUpdateIstate(a, slot);
  if (nmOpenRawSocket(a)) {
    pollfd p{a->rawSocket, POLLIN, 0};
    // Waits at most 10 ms. The datagram's content is ignored: the verdict comes from the adapter's
    // counters, and reading only empties the queue.
    if (poll(&p, 1, 10) == 1) {
      unsigned char drain[1500];
      ssize_t ignored = recv(a->rawSocket, drain, sizeof drain, MSG_DONTWAIT);
      (void)ignored;
    }
  }
  // Any state other than quiet ends the probing, not just proof of an echo reply.
  if (a->istate == NM_ISTATE_QUIET) return false;
  const char* keep = std::getenv("HA_NIM_NETMON_DONT_CLOSE_RAW_SOC");
  if (keep == nullptr || std::strcmp(keep, "YES") != 0) nm_close_all_raw_sockets();
  return true;
}

}  // namespace

// Tries four kinds of probe in turn: from sibling adapters, to the netmon.cf hosts, to the subnet
// broadcast, and to the caller's remotes. Returns 1 as soon as check finds the adapter no longer
// quiet, and 0 when the final check still finds it quiet.
int ipStimFunc(nmAdapterTag* a) {
  nm_library_state& s = nm_state();
  // One packet is built per call and reused for every destination. The buffer is static, so calls
  // must not overlap.
  static unsigned char echo[kEchoBufferBytes];
  int length = build_echo(echo, a);
  const std::uint32_t target = ipv4_of(a->protocolAddress);

  // Other adapters of the same network send to this one.
  if (std::strncmp(a->interfaceName, "sn", 2) != 0) {
    // Adapters whose name starts with "sn" skip this step.
    for (nmAdapterTag* other = s.adapterList; other != nullptr; other = other->next) {
      if (other == a) continue;
      nmAdapterCheckFlags(other);
      if (other->istate == NM_ISTATE_DOWN) {
        diagf("ipStimFunc", "%s is marked as down\n", other->interfaceName);
        continue;
      }
      if (!other->supported || other->networkID != a->networkID) {
        diagf("ipStimFunc", "different net ID for %s: send=%08X recv=%08X\n", other->interfaceName,
              static_cast<unsigned>(other->networkID), static_cast<unsigned>(a->networkID));
        continue;
      }
      diagf("ipStimFunc", "%s: send and recv in the same network ID\n", other->interfaceName);
      if (!nmOpenRawSocket(other)) continue;
      // Sent through the other adapter's socket to this adapter's address, so that arriving
      // traffic can raise the receive count of the one being tested.
      if (!send_echo(other->rawSocket, target, echo, length))
        diagf("ipStimFunc", "sendto() failed. errno = %d dest IP=0x%08X. fd = %d\n", errno, ntohl(target),
              other->rawSocket);
      pause_ms(5);
      pause_ms(50);
      if (check(a)) {
        diagf("ipStimFunc", "Pinging address %s on the same network responds\n", dotted_of(target).c_str());
        return 1;
      }
      diagf("ipStimFunc", "Pinging address %s on the same network failed\n", dotted_of(target).c_str());
    }
  }

  // Dedicated hosts of netmon.cf.
  diagf("ipStimFunc", "Trying to ping a dedicated remote adapter. \n");
  for (const sockaddr_in& host : s.ping_array) {
    // Every host uses this same socket, so if it cannot be opened the remaining hosts are given up
    // too.
    if (!open_unbound(a)) break;
    if (!send_echo(a->rawSocket, host.sin_addr.s_addr, echo, length))
      diagf("ipStimFunc", "sendto() failed. errno = %d fd = %d\n", errno, a->rawSocket);
    // The binding is restored before check, since the later probes to the remotes rely on the same
    // socket being tied to the device.
    bind_again(a);
    pause_ms(5);
    pause_ms(50);
    if (check(a)) {
      diagf("ipStimFunc", "Point-to-point ping to %s got a response\n", dotted_of(host.sin_addr.s_addr).c_str());
      return 1;
    }
    diagf("ipStimFunc", "Point-to-point ping to %s failed\n", dotted_of(host.sin_addr.s_addr).c_str());
  }

  // The subnet broadcast.
  const char* bcast = std::getenv("HA_NIM_BCAST_ENABLED");
  // Broadcasting is on by default: only the exact value NO turns it off, and the interface must
  // support it.
  if ((a->flags & IFF_BROADCAST) && (bcast == nullptr || std::strcmp(bcast, "NO") != 0)) {
    diagf("ipStimFunc", "Sending ECHO_REQUEST to bcast address from %s\n", a->interfaceName);
    // No check follows directly; answers to the broadcast are noticed by the check after the first
    // batch below or, without remotes, by the final one.
    if (open_unbound(a) && !send_echo(a->rawSocket, ipv4_of(a->broadcastAddress), echo, length))
      diagf("ipStimFunc", "sendto() failed. errno = %d fd = %d\n", errno, a->rawSocket);
    bind_again(a);
  } else {
    diagf("ipStimFunc", "Broadcast messages disabled.\n");
  }

  // The remote adapters the caller named, in batches.
  const auto& remotes = s.nm_ping_ip_list;
  diagf("ipStimFunc", "Sending ECHO_REQUEST to %d reachable IP from %s\n", static_cast<int>(remotes.size()),
        a->interfaceName);
  // With 45 remotes the batches cover indexes 0-19, 20-39 and 40-44.
  for (std::size_t first = 0; first < remotes.size(); first += kRemoteBatch) {
    std::size_t last = std::min(remotes.size(), first + kRemoteBatch);
    diagf("ipStimFunc", "    Sending ECHO_REQUEST to %d-%d'th IPs\n", static_cast<int>(first),
          static_cast<int>(last - 1));
    for (std::size_t i = first; i < last; ++i) {
      // Leaves only the current batch; the check below still runs.
      if (!nmOpenRawSocket(a)) break;
      if (!send_echo(a->rawSocket, remotes[i].sin_addr.s_addr, echo, length))
        diagf("ipStimFunc", "sendto() failed. errno = %d fd = %d\n", errno, a->rawSocket);
      // Spaces out the probes, so a full batch of 20 takes at least 100 ms.
      pause_ms(5);
    }
    if (check(a)) {
      // Batches run from index 0 without gaps, so last is also the number of remotes covered so
      // far.
      diagf("ipStimFunc", "Ping-all got an early response. Only %d pinged.\n", static_cast<int>(last));
      return 1;
    }
  }
  // Gives late answers a last chance to reach the counters before the adapter is reported as still
  // quiet.
  pause_ms(200);
  if (check(a)) {
    diagf("ipStimFunc", "Ping-all got a response.\n");
    return 1;
  }
  return 0;
}
