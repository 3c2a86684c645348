// Interface counters from the kernel's /proc/net/dev, with the VLAN fallback.
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "netmon/health/netmon_library.h"
#include "netmon/health/nm_internal.h"

namespace {

// The stream is read to its end instead of by size, because files under /proc report a size of 0.
// ok tells only whether the open worked, so an empty file gives ok true and an empty string.
std::string read_file(const char* path, bool& ok) {
  std::ifstream in(path);
  ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Returns false when name has no line of its own or the line holds fewer than 16 numbers; out is
// written only on success, so the caller's values survive a failure.
bool nm_parse_proc_net_dev(const std::string& text, const char* name, adapterStats& out) {
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  const std::size_t name_len = std::strlen(name);
  while (std::getline(in, line)) {
    if (++lineno <= 2) continue;  // headers
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos) continue;
    // The colon must follow the name at once, so that eth1 does not match the line of eth10. The
    // length test comes first and keeps the index inside the line.
    if (line.compare(p, name_len, name) != 0 || p + name_len >= line.size() || line[p + name_len] != ':') continue;
    unsigned long long v[16] = {};
    // Parsing starts right behind the colon because a number may follow it without a space. %llu
    // skips leading blanks, so "eth0:123" and "eth0: 123" both give 123.
    const char* numbers = line.c_str() + p + name_len + 1;
    int n = std::sscanf(numbers, "%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu", &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
                        &v[14], &v[15]);
    if (n < 16) return false;
    out.rx_bytes = v[0];
    out.rx_packets = v[1];
    out.rx_error = static_cast<std::uint32_t>(v[5]);
    // The line holds eight receive columns and then eight transmit columns, so the transmit side
    // starts at v[8].
    out.tx_bytes = v[8];
    out.tx_packets = v[9];
    out.tx_error = static_cast<std::uint32_t>(v[13]);
    return true;
  }
  return false;
}

std::string nm_parse_vlan_parent(const std::string& text, const char* name) {
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  const std::size_t name_len = std::strlen(name);
  // The kernel pads the name column to 15 characters and then prints the bar. A name of up to 14
  // characters is therefore followed by a space, while one of 15 touches the bar.
  const char follow = name_len > 14 ? '|' : ' ';
  while (std::getline(in, line)) {
    if (++lineno <= 2) continue;
    if (line.compare(0, name_len, name) != 0 || line.size() <= name_len || line[name_len] != follow) continue;
    std::size_t bar = line.rfind('|');
    if (bar == std::string::npos) return {};
    // The parent device is the last column: "eth0.100       | 100  | eth0" leaves " eth0" here,
    // which the trimming below turns into "eth0".
    std::string parent = line.substr(bar + 1);
    std::size_t b = parent.find_first_not_of(" \t");
    std::size_t e = parent.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string{} : parent.substr(b, e - b + 1);
  }
  return {};
}

bool nm_take_sample(nmAdapterTag* adapter, const std::string& dev,
                    const std::function<bool(std::string&)>& read_vlan_config) {
  adapterStats own{};
  // Nothing in adapter has been changed at this point, so a failed parse keeps the earlier sample
  // whole.
  if (!nm_parse_proc_net_dev(dev, adapter->interfaceName, own)) return false;
  adapterStats fresh = own;
  bool from_parent = false;
  // Stillness is the interface's own: after a sample of the parent, data.now holds
  // the parent's counters, and comparing the VLAN's count with those would find
  // activity on every poll.
  if (own.rx_bytes == adapter->own_last.rx_bytes) {
    // A VLAN interface may keep its own counters still: judge it by its parent's.
    diagf("nmAdapterReadStats", "%s is quiet perhaps because it is vlan.\n", adapter->interfaceName);
    std::string vlan;
    // The callback runs only when the receive count stood still, which spares busy polls the
    // second file. A failure here is no error: the interface's own counters are used.
    if (!read_vlan_config(vlan)) {
      diagf("nmAdapterReadStats", "It is not vlan because %s is missing.\n", "/proc/net/vlan/config");
    } else {
      // If the parent is found but has no usable line in dev, fresh also stays with the
      // interface's own counters.
      std::string parent = nm_parse_vlan_parent(vlan, adapter->interfaceName);
      adapterStats parent_stats{};
      if (parent.empty()) {
        diagf("nmAdapterReadStats", "It is not vlan because not listed in %s.\n", "/proc/net/vlan/config");
      } else if (nm_parse_proc_net_dev(dev, parent.c_str(), parent_stats)) {
        diagf("nmAdapterReadStats", "It is vlan on %s.\n", parent.c_str());
        diagf("nmAdapterReadStats", "Use rx count %llu of %s.\n",
              static_cast<unsigned long long>(parent_stats.rx_packets), parent.c_str());
        fresh = parent_stats;
        from_parent = true;
      }
    }
  }
  // A difference between the counters of two devices means nothing: when the source
  // changes, the previous sample of the same device is the base (the interface's own
  // last counters), or, for a first sample of the parent, the sample itself.
  if (from_parent == adapter->parent_sample)
    adapter->data.last = adapter->data.now;
  else
    adapter->data.last = from_parent ? fresh : adapter->own_last;
  // These three stores come last because the choice of base above reads their old values. Say own
  // rx_bytes runs 100, 100, 130 and the parent stands at 5000 on the second poll: that poll stores
  // last 5000 and now 5000, and the third takes own_last as base, giving 130 - 100 = 30.
  adapter->data.now = fresh;
  // Kept up to date even when the parent supplied the sample, since the next poll tests stillness
  // against it.
  adapter->own_last = own;
  adapter->parent_sample = from_parent;
  return true;
}

bool nmAdapterReadStats(nmAdapterTag* adapter) {
  // A virtual adapter counts as read, but its data is left untouched.
  if (adapter->is_virtual) return true;
  if (adapter->istate == NM_ISTATE_DOWN) {
    diagf("nmAdapterReadStats", "Adapter %s state is DOWN.", adapter->interfaceName);
    return false;
  }
  if (std::getenv("HA_NIM_NETMON_ADAPTER_DOWN") != nullptr) {
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&adapter->protocolAddress)->sin_addr, dotted,
              sizeof dotted);
    struct stat st;
    // Test aid: with the variable set to any value, a file named after the adapter's dotted
    // address in the current directory makes the adapter look quiet.
    if (::stat(dotted, &st) == 0) {
      diagf("nmAdapterReadStats", "Pretending %s is quiet.\n", adapter->interfaceName);
      // Equal samples give a difference of zero, which is how the silence is simulated.
      adapter->data.last = adapter->data.now;
      return true;
    }
  }
  bool ok = false;
  std::string dev = read_file("/proc/net/dev", ok);
  if (!ok) return false;
  return nm_take_sample(adapter, dev, [](std::string& vlan) {
    bool have_vlan = false;
    vlan = read_file("/proc/net/vlan/config", have_vlan);
    return have_vlan;
  });
}
