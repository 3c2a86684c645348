/*
 * Converts between interface table rows, NetIfInfo records and the kernel's interface list, and
 * derives from the records what heartbeating needs. Rows come in through readNetIfInfo, which
 * blanks fields that do not fit the row's variety, and go out through updateNetIfInfo, which picks
 * delete, add or change from each record's mark. getNetIfList asks the kernel instead of a tree
 * and returns a type of its own. The remaining functions work on their arguments alone.
 */
#include "domainmgrd/records/netif_records.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/table_rows.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/row_values.h"

namespace dmg {

namespace {

// from_row reads these by position, so the order is part of its code: kNiHeartbeatActive is index
// 7, kNiLogicalID index 12. An id put in the middle shifts every index after it.
const std::vector<int> kReadIds = {kNiName,    kNiResourceHandle, kNiNodeIDs,     kNiIPAddress, kNiSubnetMask,
                                   kNiSubnet,  kNiCommGroup,      kNiHeartbeatActive, kNiVariety, kNiDstAddress,
                                   kNiDeviceName, kNiDeviceSubType, kNiLogicalID,  kNiNetworkID};

NetIfInfo from_row(const rmcommon::RowValues& r) {
  NetIfInfo i;
  i.name = r.text(0);
  if (r.at(1).ptr_rsrc_handle) i.rh = *r.at(1).ptr_rsrc_handle;
  std::vector<std::uint64_t> ids = value_u64s(r.at(2));
  i.nodeId = ids.empty() ? 0 : ids[0];
  i.ipAddr = r.text(3);
  i.subnetMask = r.text(4);
  i.subnetId = r.text(5);
  i.commGroup = r.text(6);
  i.heartbeatActive = r.at(7).val_uint32;
  i.variety = r.at(8).val_uint32;
  i.dstAddr = i.variety == 2 ? r.text(9) : "";
  i.deviceName = r.text(10);
  i.adapterType = r.at(11).val_uint32;
  i.adapterLID = i.variety == 3 ? r.at(12).val_int32 : -1;
  i.adapterNetworkID = r.at(13).val_uint32;
  // A row that is not variety 3 has just been given LID -1, so it loses its type and network id
  // here: variety 1 with a stored subtype 5 comes out as type 0.
  if (i.adapterLID == -1) {
    i.adapterType = 0;
    i.adapterNetworkID = 0;
  }
  return i;
}

}  // namespace

std::vector<NetIfInfo> readNetIfInfo(norq_rmf::RMTree* tree, const char* select) {
  std::vector<NetIfInfo> out;
  walk_table_rows(tree, kNetIfTable, netIfPersResAttrs, kReadIds, select,
                  [&](rmcommon::RowValues& row) { out.push_back(from_row(row)); });
  return out;
}

int computeSubnetId(const char* address, const char* mask, std::string* out) {
  out->clear();
  if (!address || !mask) return -1;
  char text[INET6_ADDRSTRLEN] = "";
  // A colon in the address selects IPv6, and the mask must then be IPv6 text too: ffff:ffff::
  // parses, a prefix length such as 64 returns -1.
  if (std::strchr(address, ':')) {
    in6_addr a{}, m{};
    if (inet_pton(AF_INET6, address, &a) != 1) return -2;
    if (inet_pton(AF_INET6, mask, &m) != 1) return -1;
    for (int i = 0; i < 16; ++i) a.s6_addr[i] &= m.s6_addr[i];
    if (!inet_ntop(AF_INET6, &a, text, sizeof text)) return -1;
  } else {
    in_addr a{}, m{};
    if (inet_pton(AF_INET, address, &a) != 1 || inet_pton(AF_INET, mask, &m) != 1) return -1;
    a.s_addr &= m.s_addr;
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return -1;
  }
  *out = text;
  return 0;
}

namespace {
int name_class(const std::string& n) {
  if (n.rfind("en", 0) == 0) return 0;
  if (n.rfind("eth", 0) == 0) return 1;
  if (n.rfind("sn", 0) == 0 || n.rfind("kdw", 0) == 0) return 2;
  return 99;
}
}  // namespace

bool cmpNetIfInfoForHB(const NetIfInfo& a, const NetIfInfo& b) {
  if (a.name != b.name) {
    int ca = name_class(a.name), cb = name_class(b.name);
    if (ca != cb) return ca < cb;
    return a.name < b.name;
  }
  return a.ipAddr < b.ipAddr;
}

bool isInterfaceVirtual(const char* name) {
  static const char* const prefixes[] = {"dummy", nullptr};
  if (!name) return false;
  for (const char* const* p = prefixes; *p; ++p) {
    std::size_t n = std::strlen(*p);
    // After a full prefix match, name[n] is at worst the terminator, so dummy alone is false,
    // dummy0 true and dummyx false.
    if (std::strncmp(name, *p, n) == 0 && name[n] >= '0' && name[n] <= '9') return true;
  }
  return false;
}

unsigned updateNetIfInfo(std::vector<NetIfInfo>& list, norq_rmf2v::RMVerUpd* vu, std::uint16_t classId,
                         norq_rmf2v::RMRmcp* rmcp) {
  unsigned written = 0;
  for (NetIfInfo& i : list) {
    unsigned code = i.flags & 7u;
    if (code == kMarkDelete) {
      vu->delResource(kObjNetworkInterface, &i.rh, nullptr);
      ++written;
      continue;
    }
    if (code != 1 && code != 4 && code != 5) continue;
    ValueBlock b;
    AttrList a(&b);
    a.text(kNiName, i.name)
        .u64Array(kNiNodeIDs, {i.nodeId})
        .text(kNiIPAddress, i.ipAddr)
        .text(kNiSubnetMask, i.subnetMask)
        .text(kNiSubnet, i.subnetId)
        .text(kNiCommGroup, i.commGroup)
        .u32(kNiHeartbeatActive, i.heartbeatActive)
        .u32(kNiVariety, i.variety)
        .text(kNiDstAddress, i.variety == 2 ? i.dstAddr : "")
        .text(kNiDeviceName, i.deviceName);
    // Variety 3 is given only while switch-adapter support is active (the
    // harvest decides it then), so the record's variety says whether the
    // adapter's values belong in the row.
    if (i.variety == 3) a.u32(kNiDeviceSubType, i.adapterType).i32(kNiLogicalID, i.adapterLID).u32(kNiNetworkID, i.adapterNetworkID);
    // Bit 0 tells an add from a change: 1 and 5 carry it, 4 does not, so 5 is written as an add.
    if (code & 1) {
      // A zero header means no handle yet. The new one is stored in the record itself, so a later
      // pass over the same list does not ask for another.
      if (i.rh.header == 0) {
        int rc = rmcp->makeResourceHandles(classId, 0, 1, 1, &i.rh);
        if (rc != 0) throw norq_rmf::RMOperError("NetworkInterfaceRccp::updateNetIfInfo", __LINE__, __FILE__,
                                                 "makeResourceHandles", rc);
      }
      a.handle(kNiResourceHandle, i.rh);
      vu->addResource(kObjNetworkInterface, &i.rh, a.data(), a.size(), nullptr);
    } else {
      vu->chgResource(kObjNetworkInterface, &i.rh, a.data(), a.size(), nullptr);
    }
    ++written;
  }
  return written;
}

std::vector<LocalInterface> getNetIfList() {
  const char* fn = "NetworkInterfaceRccp::getNetIfList";
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "socket", errno);
  std::vector<LocalInterface> out;
  std::vector<char> buf;
  try {
    std::size_t size = 3200;
    int last = 0;
    // SIOCGIFCONF cuts a list that does not fit without reporting an error, so a length is
    // believed only when a larger buffer gives it again. With 40-byte entries, 100 interfaces read
    // as 3200, 3520, 3840, 4000 and 4000 bytes, which ends the loop.
    for (int round = 0;; ++round) {
      // Two reads of one length end the loop; a kernel list whose length
      // keeps changing (interfaces made and removed without pause) would
      // hold the harvest, and its schedule lock, for ever: after 1000 reads
      // the listing fails like a failed read, and the next harvest lists
      // again.
      if (round > 1000 || size > (1u << 24)) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "ioctl", E2BIG);
      buf.assign(size, 0);
      ifconf ifc{};
      ifc.ifc_len = static_cast<int>(size);
      ifc.ifc_buf = buf.data();
      if (::ioctl(s, SIOCGIFCONF, &ifc) < 0) {
        // EINVAL before any successful read is taken as a buffer too small, and the loop grows it;
        // after one it is raised like other errors.
        if (errno != EINVAL || last != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "ioctl", errno);
      } else if (ifc.ifc_len == last || ifc.ifc_len == 0) {
        last = ifc.ifc_len;
        break;
      } else {
        last = ifc.ifc_len;
      }
      size += 320;
    }
    // The kernel's entries are one struct ifreq each (40 bytes here, not
    // the 32 of older 32-bit systems): any other stride misreads every
    // entry after the first.
    for (int off = 0; off + static_cast<int>(sizeof(ifreq)) <= last; off += static_cast<int>(sizeof(ifreq))) {
      ifreq entry;
      std::memcpy(&entry, buf.data() + off, sizeof entry);
      if (entry.ifr_addr.sa_family != AF_INET) continue;
      char name[IFNAMSIZ + 1] = {};
      std::memcpy(name, entry.ifr_name, IFNAMSIZ);
      if (std::strchr(name, ':')) continue;
      LocalInterface li;
      li.name = name;
      char text[INET6_ADDRSTRLEN] = "";
      // Each query gets a fresh copy of the entry, because the kernel's answer overwrites the
      // union that held the address.
      ifreq q = entry;
      if (::ioctl(s, SIOCGIFFLAGS, &q) < 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "ioctl", errno);
      li.flags = static_cast<short>(q.ifr_flags);
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&entry.ifr_addr)->sin_addr, text, sizeof text);
      li.ipaddr = text;
      q = entry;
      if (::ioctl(s, SIOCGIFNETMASK, &q) < 0)
        throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "ioctl(SIOCGIFNETMASK)", errno);
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&q.ifr_netmask)->sin_addr, text, sizeof text);
      li.netmask = text;
      if (li.flags & kIfPointToPoint) {
        q = entry;
        if (::ioctl(s, SIOCGIFDSTADDR, &q) < 0)
          throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "ioctl(SIOCGIFDSTADDR)", errno);
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&q.ifr_dstaddr)->sin_addr, text, sizeof text);
        li.dstaddr = text;
      }
      out.insert(out.begin(), li);
    }
  } catch (...) {
    ::close(s);
    throw;
  }
  ::close(s);
  return out;
}

std::string nodeIdSelect(std::uint64_t nodeId) {
  char b[64];
  std::snprintf(b, sizeof b, "NodeIDs |< 0x%llx", static_cast<unsigned long long>(nodeId));
  return b;
}

std::string handleSelect(const kz_resource_handle_t& h) {
  char b[160];
  std::snprintf(b, sizeof b, "ResourceHandle == \"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", h.header, h.location, h.id1, h.id2,
                h.id3, h.id4);
  return b;
}

// The boundary counts contact and ordinary addresses seen, which is where the next ordinary one
// goes; a full list gives up its last address to one placed earlier. With max 3, ordinary B,
// secondary C, contact A and ordinary D give B, then B C, then A B C, then A B D.
std::vector<std::string> bldIpAddrList(const std::vector<NetIfInfo>& list, std::uint64_t nodeId, unsigned max) {
  std::vector<std::string> out;
  std::size_t boundary = 0;
  for (const NetIfInfo& i : list) {
    if (i.nodeId != nodeId) continue;
    if (i.heartbeatActive & (kHbExcluded | kHbBondSlave)) continue;
    std::size_t place;
    if (i.heartbeatActive & 0x80000000u) place = 0, ++boundary;
    else if (i.heartbeatActive & kHbNoAuto) place = out.size();
    else place = boundary++;
    if (place >= max) continue;
    if (out.size() >= max) out.pop_back();
    if (place > out.size()) place = out.size();
    out.insert(out.begin() + static_cast<long>(place), i.ipAddr);
  }
  return out;
}

// The first match wins: 0xC0000000 gives 255, 0xA0000000 gives 2 and 0x80000000 alone gives 1.
int mapIpAddrType(const NetIfInfo& i) {
  if (i.heartbeatActive & kHbExcluded) return 255;
  if (i.heartbeatActive & kHbNoAuto) return 2;
  return (i.heartbeatActive & 0x80000000u) ? 1 : 0;
}

}  // namespace dmg
