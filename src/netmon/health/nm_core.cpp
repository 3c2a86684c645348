// Adapter records, polling, interface and probe states of the adapter health library.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "netmon/health/netmon_library.h"
#include "netmon/health/nm_internal.h"

namespace {

// Keeps a linked list of adapter records in one shared state and works out from kernel data
// whether each adapter is up. nmInit opens the query socket the ioctls need, builds the list with
// one record per interface name, and ends with a poll. Each nmPoll turns counter samples into a
// slot of a history ring and derives the interface state from it. A status query rechecks the
// flags and may stimulate a quiet adapter before it sets the probe state. Record pointers die at
// nmReconfigure and nmClose, so callers must look them up again.
constexpr int kIfconfBytes = 65536;
const nmStateTimingTag kDefaultTiming{1, 1, 3};

std::uint32_t ipv4_of(const sockaddr& a) { return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr; }

// The family test matters for addresses that were never filled in: a zeroed sockaddr is not
// AF_INET, so it matches nothing, not even another zeroed one.
bool same_ipv4(const sockaddr& a, const sockaddr& b) {
  return a.sa_family == AF_INET && b.sa_family == AF_INET && ipv4_of(a) == ipv4_of(b);
}

bool interface_ioctl(unsigned long request, const char* name, ifreq& ifr) {
  // The zeroed request supplies the terminator, because the copy below leaves at least the last
  // byte of ifr_name untouched; on Linux that allows 15 characters.
  std::memset(&ifr, 0, sizeof ifr);
  std::memcpy(ifr.ifr_name, name, strnlen(name, sizeof ifr.ifr_name - 1));
  return ioctl(nm_state().dgramSocket, request, &ifr) == 0;
}

// When the ioctl fails, the flags of the previous read stay in the record.
bool read_flags(nmAdapterTag* a) {
  ifreq ifr;
  if (!interface_ioctl(SIOCGIFFLAGS, a->interfaceName, ifr)) {
    diagf("nmAdapterCheckFlags", "SIOCGIFFLAGS ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
    return false;
  }
  a->flags = ifr.ifr_flags;
  return true;
}

// Records made here use IFF_UP for both mask and bits, so this tests whether the interface is
// switched on, not whether it has a carrier.
bool flags_say_up(const nmAdapterTag* a) { return (a->flags & a->flagMask) == a->flagBits; }

// Relies on a->flags having been read just before, since they decide which optional addresses are
// asked for. Only a missing primary address is a failure; an unreadable broadcast or peer address
// is logged and left zeroed.
bool read_addresses(nmAdapterTag* a) {
  ifreq ifr;
  if (!interface_ioctl(SIOCGIFADDR, a->interfaceName, ifr)) {
    diagf("nmNewAdapter", "SIOCGIFADDR ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
    return false;
  }
  a->protocolAddress = ifr.ifr_addr;
  // Cleared before the flags are looked at, so an address from an earlier read does not outlive
  // the flag it belonged to.
  std::memset(&a->broadcastAddress, 0, sizeof a->broadcastAddress);
  std::memset(&a->destAddress, 0, sizeof a->destAddress);
  if (a->flags & IFF_BROADCAST) {
    if (interface_ioctl(SIOCGIFBRDADDR, a->interfaceName, ifr))
      a->broadcastAddress = ifr.ifr_broadaddr;
    else
      diagf("nmNewAdapter", "SIOCGIFBRDADDR ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
  }
  if (a->flags & IFF_POINTOPOINT) {
    if (interface_ioctl(SIOCGIFDSTADDR, a->interfaceName, ifr))
      a->destAddress = ifr.ifr_dstaddr;
    else
      diagf("nmNewAdapter", "SIOCGIFDSTADDR ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
  }
  return true;
}

void free_adapters() {
  nm_library_state& s = nm_state();
  nmAdapterTag* a = s.adapterList;
  while (a != nullptr) {
    nmAdapterTag* next = a->next;
    // The descriptor is kept in the record, so it has to be closed before the record is deleted.
    nmCloseRawSocket(a);
    delete a;
    a = next;
  }
  s.adapterList = nullptr;
}

// Asks the map function for the primary address and then each alias.
void check_supported(nmAdapterTag* a) {
  diagf("nmNewAdapter", "Checking to see if (%s) is supported. \n", a->interfaceName);
  diagf("nmNewAdapter", "Checking interface '%s'.\n", a->interfaceName);
  if (a->protocolAddress.sa_family != AF_INET) {
    diagf("nmNewAdapter", "Interface '%s' unsupported address family, no status.\n", a->interfaceName);
    return;
  }
  nmMapFunc map = nm_state().netMapFunc;
  // A result of -1 means that the adapter is not wanted, so without a map function every adapter
  // stays unsupported.
  int net = -1;
  if (map != nullptr) net = map(reinterpret_cast<const sockaddr_in*>(&a->protocolAddress), a->interfaceName);
  for (int i = 0; net == -1 && map != nullptr && i < a->nalias; ++i) {
    // The alias table also holds the primary address, which the map function has already turned
    // down at this point.
    if (same_ipv4(a->aliasAddress[i], a->protocolAddress)) continue;
    net = map(reinterpret_cast<const sockaddr_in*>(&a->aliasAddress[i]), a->interfaceName);
    if (net != -1) diagf("nmNewAdapter", "Alias addr # %d found for interface '%s' .\n", i, a->interfaceName);
  }
  if (net == -1) {
    diagf("nmNewAdapter", "Interface '%s' was not selected to be monitored, no status.\n", a->interfaceName);
    return;
  }
  diagf("nmNewAdapter", "Found supported adapter for %s.\n", a->interfaceName);
  a->supported = 1;
  std::snprintf(a->deviceName, sizeof a->deviceName, "%s", a->interfaceName);
  a->timing = &kDefaultTiming;
  a->stimFunc = &ipStimFunc;
  a->type = 0;
  // The map function can add a flag bit to the network number. The bit is stripped from networkID
  // and switches monitored off: such an adapter is still polled and can be queried, but its
  // counter lines are kept out of the trace.
  a->networkID = net & ~NM_NET_NOT_PRINTED;
  a->monitored = (net & NM_NET_NOT_PRINTED) ? 0 : 1;
  a->pstate = NMSTATUS_UNKNOWN;
  std::memset(a->data.hist, 0, sizeof a->data.hist);
}

// One interface-list entry; the record it made or extended, or null on failure.
// created is set when a new record was made.
bool nmNewAdapter(const ifreq& entry, nmAdapterTag*& tail) {
  // True also covers entries skipped on purpose, for want of an address or of room for an alias.
  // False means that the counters of a supported adapter could not be read, and it makes nmInit
  // give up.
  nm_library_state& s = nm_state();
  char name[IFNAMSIZ + 1] = {};
  std::memcpy(name, entry.ifr_name, IFNAMSIZ);
  // An alias label such as "eth0:1" is cut to "eth0", so its address joins the record of the real
  // interface.
  if (char* colon = std::strchr(name, ':')) *colon = '\0';
  for (nmAdapterTag* a = s.adapterList; a != nullptr; a = a->next) {
    if (std::strcmp(a->interfaceName, name) != 0) continue;
    if (a->nalias >= NM_MAX_ALIASES) {
      diagf("nmNewAdapter", "Exceeded NM_MAX_ALIASES.\n");
      return true;
    }
    a->aliasAddress[a->nalias] = entry.ifr_addr;
    diagf("nmNewAdapter", "Adding aliasAddress # %d: 0x%08X.\n", a->nalias, ntohl(ipv4_of(entry.ifr_addr)));
    ++a->nalias;
    if (a->supported && a->monitored) {
      diagf("nmNewAdapter", "Already monitoring this adapter.\n");
      return true;
    }
    // The new alias may be the address the map function knows, so an adapter refused before is
    // asked about again. History is built from the difference of two samples, hence a first one is
    // taken as soon as the adapter becomes supported.
    if (!a->supported) {
      check_supported(a);
      if (a->supported) nmAdapterReadStats(a);
    }
    return true;
  }
  auto* a = new nmAdapterTag();
  diagf("nmNewAdapter", "Adding nmAdapter struct for (%s). \n", name);
  a->context = s.nmContext;
  std::snprintf(a->interfaceName, sizeof a->interfaceName, "%s", name);
  std::snprintf(a->deviceName, sizeof a->deviceName, "<None>");
  a->aliasAddress[0] = entry.ifr_addr;
  a->nalias = 1;
  diagf("nmNewAdapter", "Adding first aliasAddress 0x%08X.\n", ntohl(ipv4_of(entry.ifr_addr)));
  a->networkID = -1;
  a->rawSocket = -1;
  a->nddSocket = -1;
  a->pstate = NMSTATUS_NOSTATUS;
  // A new adapter starts as quiet, not up: it has to show received traffic first. It also stays
  // quiet when its flags cannot be read.
  a->istate = NM_ISTATE_QUIET;
  a->flagMask = IFF_UP;
  a->flagBits = IFF_UP;
  a->timing = &kDefaultTiming;
  if (read_flags(a) && !flags_say_up(a)) a->istate = NM_ISTATE_DOWN;
  if (!read_addresses(a)) {
    diagf("nmNewAdapter", "Cannot obtain IP address for %s. Do not add it to the adapter list.\n", name);
    delete a;
    return true;
  }
  check_supported(a);
  // An adapter that is down is kept even without counters. For any other supported adapter a
  // failed first sample discards the record.
  if (a->supported && !nmAdapterReadStats(a) && a->istate != NM_ISTATE_DOWN) {
    delete a;
    return false;
  }
  // Appending after the last record made keeps the list in the order of the kernel's answer; a
  // null tail puts the record at the head.
  if (tail == nullptr) {
    a->next = s.adapterList;
    s.adapterList = a;
  } else {
    a->next = tail->next;
    tail->next = a;
  }
  tail = a;
  return true;
}

}  // namespace

// One instance serves the whole process and is built on the first call. Nothing here locks it, so
// all calls must come from one thread.
nm_library_state& nm_state() {
  static nm_library_state state;
  return state;
}

bool nm_list_interfaces(std::vector<char>& out, int& length) {
  out.assign(kIfconfBytes, 0);
  ifconf conf{};
  conf.ifc_len = kIfconfBytes;
  conf.ifc_buf = out.data();
  if (ioctl(nm_state().dgramSocket, SIOCGIFCONF, &conf) != 0) return false;
  length = conf.ifc_len;
  // The kernel writes back how many bytes it used. Cutting the buffer to that length lets
  // nmGetInterfaces compare sizes first.
  out.resize(static_cast<std::size_t>(length));
  return true;
}

// Gives 1 for a change, 0 for none and -1 when the list cannot be read, which leaves the old list
// in place. A change is reported just once, because the new list replaces the old one at the same
// time.
int nmGetInterfaces() {
  std::vector<char> list;
  int length = 0;
  if (!nm_list_interfaces(list, length)) return -1;
  nm_library_state& s = nm_state();
  if (list.size() != s.last_ifconf.size()) {
    diagf("nmGetInterfaces", "Config changed: saveLength %d conf.ifc_len %d\n", static_cast<int>(s.last_ifconf.size()),
          length);
    s.last_ifconf = std::move(list);
    return 1;
  }
  // Equal sizes can still hide a renamed interface or a new address, so the entries are compared
  // pairwise. The order counts as well: two entries that trade places are a change.
  const std::size_t n = list.size() / sizeof(ifreq);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* now = reinterpret_cast<const ifreq*>(list.data()) + i;
    const auto* old = reinterpret_cast<const ifreq*>(s.last_ifconf.data()) + i;
    if (std::strncmp(now->ifr_name, old->ifr_name, IFNAMSIZ) != 0 ||
        std::memcmp(&now->ifr_addr, &old->ifr_addr, sizeof(sockaddr)) != 0) {
      diagf("nmGetInterfaces", "Intfc name or addr changed: new %.16s old %.16s\n", now->ifr_name, old->ifr_name);
      s.last_ifconf = std::move(list);
      return 1;
    }
  }
  return 0;
}

int nmInit(nmErrFunc errfunc, nmMapFunc mapfunc, FILE* diag) {
  nm_library_state& s = nm_state();
  // Later calls ignore their arguments and keep the first callbacks, file and socket. The flag is
  // set only once the socket is open, so a call after a failed one tries the whole block again.
  if (!s.initialised) {
    s.ErrorCB = errfunc;
    s.netMapFunc = mapfunc;
    s.diagFp = diag;
    s.myPID = getpid();
    // The low 16 bits of the process id are moved up by one byte, leaving the low byte at zero.
    // Process id 0x1234 gives 0x123400, and the first reconfiguration makes it 0x123401.
    s.nmContext = (static_cast<unsigned>(s.myPID) & 0xFFFF) << 8;
    s.dgramSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.dgramSocket < 0) {
      diagf("nmInit", "Could not open dgram socket. errno =%d.\n", errno);
      return NM_INIT_NO_SOCKET;
    }
    s.initialised = true;
  }
  // Read afresh on each initialisation, so a reconfiguration picks up an edited file. The first
  // path that opens is used, even if it yields no hosts.
  s.ping_array.clear();
  for (const std::string& path : nm_netmon_cf_paths()) {
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      std::fclose(f);
      s.ping_array = nm_read_netmon_cf(path);
      break;
    }
  }
  std::vector<char> list;
  int length = 0;
  if (!nm_list_interfaces(list, length)) {
    diagf("nmInit", "CSIOCGIFCONF ioctl() failed. errno = %d.\n", errno);
    return NM_INIT_NO_IFCONF;
  }
  // Sets the baseline for nmGetInterfaces. Without it the poll below would report the very list
  // the records were made from as a change.
  s.last_ifconf = list;
  nmAdapterTag* tail = nullptr;
  const std::size_t n = list.size() / sizeof(ifreq);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* entry = reinterpret_cast<const ifreq*>(list.data()) + i;
    if (entry->ifr_addr.sa_family != AF_INET) continue;
    diagf("nmInit", "Found interface named %.16s.\n", entry->ifr_name);
    if (!nmNewAdapter(*entry, tail)) {
      diagf("nmInit", "Could not create nmAdapter object for %.16s.\n", entry->ifr_name);
      return NM_INIT_NO_OBJECT;
    }
  }
  diagf("nmInit", "Exiting OK.\n\n");
  nmPoll();
  return NM_INIT_OK;
}

int nmReconfigure() {
  nm_library_state& s = nm_state();
  // The list must be empty before nmInit runs: it finds records by name and would otherwise add
  // every address again as an alias.
  free_adapters();
  ++s.nmContext;
  return nmInit(s.ErrorCB, s.netMapFunc, s.diagFp);
}

void nmClose() {
  nm_library_state& s = nm_state();
  free_adapters();
  ++s.nmContext;
}

void nmSetPingIpList(const sockaddr_in* list, int count) {
  nm_library_state& s = nm_state();
  // Each call replaces the former list; a null list or a count of zero empties it.
  s.nm_ping_ip_list.clear();
  for (int i = 0; list != nullptr && i < count; ++i) s.nm_ping_ip_list.push_back(list[i]);
}

// Stores the growth since the previous sample, not the totals: rx_bytes going from 1000 to 1500 is
// stored as 500. The subtraction comes before the cast, which keeps the low 32 bits of the
// difference.
void nm_fill_history(nmAdapterTag* a, int slot) {
  histDataEl& h = a->data.hist[slot % NM_HIST_SLOTS];
  const adapterStats& now = a->data.now;
  const adapterStats& last = a->data.last;
  // Slots are reused as the ring turns, so the fields not set below must not keep values from the
  // last round.
  h = histDataEl{};
  h.txBytes = static_cast<std::uint32_t>(now.tx_bytes - last.tx_bytes);
  h.rxBytes = static_cast<std::uint32_t>(now.rx_bytes - last.rx_bytes);
  h.txFrames = static_cast<std::uint32_t>(now.tx_packets - last.tx_packets);
  h.rxFrames = static_cast<std::uint32_t>(now.rx_packets - last.rx_packets);
  h.txErrors = now.tx_error - last.tx_error;
  h.rxErrors = now.rx_error - last.rx_error;
}

void nmAdapterUpdateIstate(nmAdapterTag* a, int slot) {
  // The remainder of a negative number is negative in C++, so the slot count is added and the
  // remainder taken again. In a ring of 8 slots, -1 would become 7.
  slot = ((slot % NM_HIST_SLOTS) + NM_HIST_SLOTS) % NM_HIST_SLOTS;
  const histDataEl& h = a->data.hist[slot];
  if (a->monitored && nm_state().diagFp != nullptr) {
    char stamp[32];
    diagf("nmAdapterUpdateIstate", "%s %s:  rx:%u fr:%u er:%u intr:%u bcast:%u mcast:%u\n",
          nm_time_stamp(stamp, sizeof stamp), a->interfaceName, h.rxBytes, h.rxFrames, h.rxErrors, h.rxIntrs,
          h.rxBcast, h.rxMcast);
  }
  // Counters do not lift an adapter out of this state here; nmAdapterCheckFlags does so once the
  // flags say up.
  if (a->istate == NM_ISTATE_DOWN) {
    diagf("nmAdapterUpdateIstate", "Adapter %s is DOWN.\n", a->interfaceName);
    return;
  }
  if (h.rxFrames != 0 || h.rxBytes != 0) {
    diagf("nmAdapterUpdateIstate", ">>Found activity, setting istate = up.\n");
    a->istate = NM_ISTATE_UP;
    return;
  }
  // An adapter that was up turns quiet only when its last maxQuietB4Down slots, this one included,
  // all lack received traffic. With a limit of 3, traffic two polls ago still keeps it up. The
  // early return leaves istate alone, so old traffic does not raise a quiet adapter.
  int quiet_slots = a->timing != nullptr ? a->timing->maxQuietB4Down : 1;
  for (int i = 0; i < quiet_slots; ++i) {
    const histDataEl& back = a->data.hist[(slot - i + NM_HIST_SLOTS) % NM_HIST_SLOTS];
    if (back.rxFrames != 0 || back.rxBytes != 0) return;
  }
  a->istate = NM_ISTATE_QUIET;
}

void nmMinorPoll(nmAdapterTag* a, int slot) {
  if (a == nullptr || !a->supported) return;
  // After a failed read the old difference would be counted a second time; making both samples
  // equal records a slot without traffic instead.
  if (!nmAdapterReadStats(a)) a->data.last = a->data.now;
  nm_fill_history(a, slot);
  nmAdapterUpdateIstate(a, slot);
}

int nmPoll() {
  nm_library_state& s = nm_state();
  int changed = nmGetInterfaces();
  if (changed < 0) diagf("nmPoll", "Cannot list the interfaces. errno = %d.\n", errno);
  // Every adapter writes to the same slot, so the index may only move on after the whole loop. A
  // listing that failed does not stop the sampling, and the caller sees it as 0, no change.
  for (nmAdapterTag* a = s.adapterList; a != nullptr; a = a->next) nmMinorPoll(a, s.histIndex);
  ++s.pollCount;
  s.histIndex = (s.histIndex + 1) % NM_HIST_SLOTS;
  return changed == 1 ? 1 : 0;
}

void nmAdapterCheckFlags(nmAdapterTag* a) {
  if (!read_flags(a)) return;
  bool up = flags_say_up(a);
  switch (a->istate) {
    case NM_ISTATE_DOWN:
      if (up) {
        diagf("nmAdapterCheckFlags", "Adapter Flags say UP, setting istate = QUIET.\n");
        // The up flag alone does not prove that the adapter works, so it returns as quiet and has
        // to receive something to count as up.
        a->istate = NM_ISTATE_QUIET;
      }
      break;
    case NM_ISTATE_UP:
    case NM_ISTATE_QUIET:
      if (!up) {
        diagf("nmAdapterCheckFlags", "Adapter Flags say DOWN, setting istate = DOWN.\n");
        a->istate = NM_ISTATE_DOWN;
      }
      break;
    case NM_ISTATE_NEW:
      break;
    default:
      diagf("nmAdapterCheckFlags", "Adapter %s has illegal istate of %d.\n", a->interfaceName, a->istate);
  }
}

namespace {

// False is returned only for an istate outside the four known values, and pstate then keeps its
// former value.
bool nmAdapterUpdatePstate(nmAdapterTag* a, int no_ping) {
  diagf("\nUpdatePstate", ":Called for %s.\n", a->interfaceName);
  nmAdapterCheckFlags(a);
  switch (a->istate) {
    case NM_ISTATE_DOWN:
      diagf("UpdatePstate", ":%s istate is DOWN, setting pstate to DOWN.\n", a->interfaceName);
      a->pstate = NMSTATUS_DOWN;
      return true;
    case NM_ISTATE_UP:
      diagf("UpdatePstate", ":%s istate is UP, setting pstate to UP.\n", a->interfaceName);
      a->pstate = NMSTATUS_UP;
      return true;
    case NM_ISTATE_NEW:
      diagf("UpdatePstate", ":%s istate is NEW or INIT, setting pstate to UNKNOWN.\n", a->interfaceName);
      a->pstate = NMSTATUS_UNKNOWN;
      return true;
    case NM_ISTATE_QUIET: {
      // For these adapters silence counts as up and no stimulation is run.
      if (no_ping || a->is_virtual) {
        a->pstate = NMSTATUS_UP;
        return true;
      }
      int result = a->stimFunc != nullptr ? a->stimFunc(a) : 0;
      // The stimulation works on this same record, so istate is read again after it. Success alone
      // is not enough: istate must have become up too. Otherwise the result is unknown, since down
      // is reserved for adapters whose istate is down.
      if (result == 1 && a->istate == NM_ISTATE_UP) {
        diagf("UpdatePstate", ":%s istate was QUIET, Caused activity, pstate:UP.\n", a->interfaceName);
        a->pstate = NMSTATUS_UP;
      } else {
        diagf("UpdatePstate", "Stimulation %d failed.\n", result);
        diagf("UpdatePstate", ":%s istate was QUIET, NO activity, pstate:UNKNOWN.\n", a->interfaceName);
        a->pstate = NMSTATUS_UNKNOWN;
      }
      return true;
    }
    default:
      diagf("UpdatePstate", "Adapter has illegal istate of %d.\n", a->istate);
      return false;
  }
}

}  // namespace

int nmAdapterGetStatus(nmAdapterTag* a) { return nmAdapterGetStatusNP(a, 0); }

// More than a plain getter: each call on a supported adapter rereads the flags, can change istate
// and pstate, and may run the stimulation.
int nmAdapterGetStatusNP(nmAdapterTag* a, int no_ping) {
  if (a == nullptr) return NMSTATUS_NOADAPTER;
  if (!a->supported) {
    diagf("nmAdapterGetStatus", "Unsupported adapter Setting status to NMSTATUS_NOSTATUS.\n");
    return NMSTATUS_NOSTATUS;
  }
  if (!nmAdapterUpdatePstate(a, no_ping)) return NMSTATUS_INVALID;
  return a->pstate;
}

// Compares the addresses stored in the records without asking the kernel; the first match in list
// order is returned.
nmAdapterTag* nmGetAdapterByPaddr(const sockaddr* address) {
  if (address == nullptr) return nullptr;
  for (nmAdapterTag* a = nm_state().adapterList; a != nullptr; a = a->next) {
    if (same_ipv4(a->protocolAddress, *address)) return a;
    for (int i = 0; i < a->nalias; ++i)
      if (same_ipv4(a->aliasAddress[i], *address)) return a;
  }
  return nullptr;
}

nmAdapterTag* nmGetAdapterByBaddr(const sockaddr* address) {
  if (address == nullptr) return nullptr;
  for (nmAdapterTag* a = nm_state().adapterList; a != nullptr; a = a->next)
    if (same_ipv4(a->broadcastAddress, *address)) return a;
  return nullptr;
}

nmAdapterTag* nmGetAdapterByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (nmAdapterTag* a = nm_state().adapterList; a != nullptr; a = a->next)
    if (std::strcmp(a->interfaceName, name) == 0) return a;
  return nullptr;
}

nmAdapterTag* nmGetAdapterByType(int type) {
  for (nmAdapterTag* a = nm_state().adapterList; a != nullptr; a = a->next)
    if (a->type == type) return a;
  return nullptr;
}

nmAdapterTag* nmAdapterFind(bool (*select)(nmAdapterTag*, void*), void* argument) {
  if (select == nullptr) return nullptr;
  for (nmAdapterTag* a = nm_state().adapterList; a != nullptr; a = a->next)
    if (select(a, argument)) return a;
  return nullptr;
}

// Feeding each result back in walks the list until null. The record passed in must still exist, so
// the list must not be rebuilt during the walk.
nmAdapterTag* nmGetNextAdapter(nmAdapterTag* adapter) {
  return adapter == nullptr ? nm_state().adapterList : adapter->next;
}

void nmDoAllAdapters(void (*action)(nmAdapterTag*, void*), void* argument) {
  if (action == nullptr) return;
  // The link to the next record is read after the action returns, so the action must not free
  // records or reconfigure.
  for (nmAdapterTag* a = nm_state().adapterList; a != nullptr; a = a->next) action(a, argument);
}

const sockaddr* nmAdapterGetPaddr(nmAdapterTag* a) {
  // Asks the kernel on each call, flags first because read_addresses depends on them. The result
  // points into the record, so a later refresh overwrites what the caller sees.
  if (a == nullptr || !read_flags(a) || !read_addresses(a)) return nullptr;
  return &a->protocolAddress;
}

const sockaddr* nmAdapterGetBaddr(nmAdapterTag* a) {
  if (a == nullptr || !read_flags(a) || !(a->flags & IFF_BROADCAST) || !read_addresses(a)) return nullptr;
  return &a->broadcastAddress;
}

const sockaddr* nmAdapterGetPeerAddr(nmAdapterTag* a) {
  if (a == nullptr || !read_flags(a) || !(a->flags & IFF_POINTOPOINT) || !read_addresses(a)) return nullptr;
  return &a->destAddress;
}

int nmAdapterGetType(const nmAdapterTag* a) { return a == nullptr ? NMSTATUS_NOADAPTER : a->type; }
int nmAdapterGetNetwork(const nmAdapterTag* a) { return a == nullptr ? NMSTATUS_NOADAPTER : a->networkID; }
int nmAdapterGetSupported(const nmAdapterTag* a) { return a == nullptr ? NMSTATUS_NOADAPTER : a->supported; }
const char* nmAdapterGetName(const nmAdapterTag* a) { return a == nullptr ? nullptr : a->interfaceName; }

bool nmAdapterCompType(const nmAdapterTag* a, const nmAdapterTag* b) {
  // The test against -1 keeps two adapters without a network from counting as alike.
  return a != nullptr && b != nullptr && a->supported && b->supported && a->networkID != -1 &&
         a->networkID == b->networkID && a->type == b->type;
}

const char* nmAdapterIstateStr(int istate) {
  switch (istate) {
    case NM_ISTATE_DOWN: return "Down";
    case NM_ISTATE_UP: return "Up";
    case NM_ISTATE_QUIET: return "Quiet";
    case NM_ISTATE_NEW: return "New";
    default: return "INVALID ISTATE";
  }
}

const char* nmAdapterPstateStr(int pstate) {
  switch (pstate) {
    case NMSTATUS_UNKNOWN: return "Unknown";
    case NMSTATUS_DOWN: return "Down";
    case NMSTATUS_UP: return "Up";
    case NMSTATUS_NOSTATUS: return "None";
    default: return "INVALID PSTATE";
  }
}

void nmDiagDumpAdapterList(int cycle) {
  nmAdapterTag* a = nm_state().adapterList;
  if (a == nullptr) {
    diagf("nmDiagDumpAdapterList", "%d:No adapter in adapterList\n", cycle);
    return;
  }
  for (; a != nullptr; a = a->next) {
    diagf("nmDiagDumpAdapterList", "%d:Interface:%s Device:%s Net:%d pstate:%s istate:%s.\n", cycle,
          a->interfaceName, a->deviceName, a->networkID, nmAdapterPstateStr(a->pstate),
          nmAdapterIstateStr(a->istate));
    FILE* f = nm_state().diagFp;
    // diagf puts its name in front of each text, so the alias line is written straight to the file
    // and needs its own test for a missing one.
    if (f == nullptr) continue;
    std::fprintf(f, "  #Alias:%d", a->nalias);
    for (int i = 0; i < a->nalias; ++i) std::fprintf(f, " 0x%08X", ntohl(ipv4_of(a->aliasAddress[i])));
    std::fprintf(f, "\n");
    std::fflush(f);
  }
}

bool nmOpenRawSocket(nmAdapterTag* a) {
  // An open socket is reused with the options and the address it got when it was opened.
  if (a->rawSocket >= 0) return true;
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    diagf("nmOpenRawSocket", "Could not open raw socket for %s. errno = %d.\n", a->interfaceName, errno);
    return false;
  }
  diagf("nmOpenRawSocket", "Opened RAW socket for %s. fd = %d\n", a->interfaceName, fd);
  int size = 512;
  bool ok = true;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    diagf("nmOpenRawSocket", "Could not setsockopt raw socket for %s. errno = %d.\n", a->interfaceName, errno);
    ok = false;
  }
  int on = 1;
  // Without this option Linux refuses to send to a broadcast address and reports EACCES.
  if (ok && (a->flags & IFF_BROADCAST) && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    diagf("nmOpenRawSocket", "Could not use setsockopt() to turn on broadcasting for %s. errno=%d\n",
          a->interfaceName, errno);
    ok = false;
  }
  // Probes of the adapter's network and of the hosts the caller names must leave
  // through the probed adapter itself, not whatever route the destination has (the
  // netmon.cf hosts and the broadcast are sent unbound, nm_stimulate.cpp). The socket is bound to the device for that, in place of a
  // temporary host route through the adapter around each probe: such a route would
  // redirect all of the node's traffic to that host while it stands, and would
  // outlive a module that dies before removing it. A bind that fails is
  // logged and the probe still sent, by whatever route the destination has.
  if (ok && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, a->interfaceName, std::strlen(a->interfaceName) + 1) != 0)
    diagf("nmOpenRawSocket", "setsockopt() SO_BINDTODEVICE device %s failed.\n", a->interfaceName);
  // Binding to the adapter's own address makes it the source of the probes and limits what the
  // socket receives to packets sent to that address.
  if (ok) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ipv4_of(a->protocolAddress);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      diagf("nmOpenRawSocket", "Could not bind RAW socket for %s. errno is %d.\n", a->interfaceName, errno);
      ok = false;
    }
  }
  // The record takes over the descriptor only when the required steps have succeeded. Until then
  // it is closed here, and rawSocket stays negative so that a later call starts again.
  if (!ok) {
    close(fd);
    return false;
  }
  a->rawSocket = fd;
  return true;
}

void nmCloseRawSocket(nmAdapterTag* a) {
  if (a->rawSocket < 0) return;
  diagf("nmCloseRawSocket", "fd = %d\n", a->rawSocket);
  int rc = close(a->rawSocket);
  // Saved at once, because the trace call that follows may change errno.
  int err = errno;
  diagf("nmCloseRawSocket", "Closing raw socket file descriptor %d. Return code: %d.\n", a->rawSocket, rc);
  if (rc != 0) diagf("nmCloseRawSocket", "Errno: %d\n", err);
  // Reset even when close reports an error: Linux has released the descriptor by then, and closing
  // the number again could hit a file opened since.
  a->rawSocket = -1;
}

// The records stay in the list, and nmOpenRawSocket can open a new socket for each of them later.
void nm_close_all_raw_sockets() {
  for (nmAdapterTag* a = nm_state().adapterList; a != nullptr; a = a->next) nmCloseRawSocket(a);
}
