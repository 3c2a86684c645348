#include "sysgauged/netdev/device_harvest.h"

#include <cerrno>
#include <set>

#include "platform/kz_metrics/kz_metrics.h"

namespace sysgauge::netdev {

namespace {
// Hardware types of the kernel's links (linux/if_arp.h).
constexpr std::uint32_t kArpEther = 1, kArpEEther = 2, kArpIeee802 = 6, kArpAtm = 19, kArpFddi = 774,
                        kArpTokenRing = 800;
constexpr int kRoom = 5;
}  // namespace

DeviceKind ethernet_kind() { return {{kArpEther, kArpEEther, kArpIeee802}, "eth"}; }
DeviceKind token_ring_kind() { return {{kArpTokenRing}, "tr"}; }
DeviceKind fddi_kind() { return {{kArpFddi}, "fi"}; }
DeviceKind atm_kind() { return {{kArpAtm}, "atm"}; }

bool belongs(const DeviceKind& kind, const ListedDevice& d) {
  // By the link's hardware type first, the name prefix only when the kernel
  // gives none: interface names are chosen by the system's naming rules and
  // administrators (enp0s3, wlan0, a renamed "data0"), so "eth" misses most
  // Ethernet links of a current node and a link named "eth..." need not be one.
  if (d.linkType != 0) {
    for (auto t : kind.linkTypes)
      if (t == d.linkType) return true;
    return false;
  }
  return !kind.prefix.empty() && d.name.size() >= kind.prefix.size() && d.name.compare(0, kind.prefix.size(), kind.prefix) == 0;
}

bool list_devices(std::vector<ListedDevice>* out) {
  out->clear();
  int count = 0;
  if (mt_get_num_nddstats(&count) != 0) return false;
  std::vector<unsigned char> records;
  for (;;) {
    int capacity = count + kRoom;
    records.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(mt_get_nddstat_size()), 0);
    int n = 0;
    if (mt_get_nddstats(records.data(), capacity, &n) != 0) return false;
    if (n < capacity) {
      for (int i = 0; i < n; ++i)
        out->push_back(ListedDevice{mt_get_nddstat_name(records.data(), i), mt_get_nddstat_handle(records.data(), i),
                                    mt_get_nddstat_linktype(records.data(), i)});
      return true;
    }
    count = n;  // more interfaces appeared meanwhile
  }
}

HarvestPlan plan_harvest(const DeviceKind& kind, const std::vector<ListedDevice>& listed,
                         const std::vector<std::string>& existing) {
  HarvestPlan p;
  std::set<std::string> have(existing.begin(), existing.end()), present;
  for (const ListedDevice& d : listed) {
    if (!belongs(kind, d) || !present.insert(d.name).second) continue;
    (have.count(d.name) ? p.seen : p.create).push_back(d);
  }
  for (const std::string& n : existing)
    if (!present.count(n)) p.remove.push_back(n);
  return p;
}

}  // namespace sysgauge::netdev
