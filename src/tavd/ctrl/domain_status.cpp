/*
 * Builds a text listing of the domains the node belongs to and sends it to the controller as an
 * informational reply. The state word selects the sections; each takes its nodes from that
 * domain's table and turns every numbered entry into one line, with further address lines in "ip"
 * mode. The whole text is built first, then sent line by line. The control side reaches it through
 * the service table, so registration must come before the first request.
 */
#include "tavd/ctrl/domain_status.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dae/dae.h"
#include "tavd/catalog/cat.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/env/env.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"

namespace {

struct domain_kind {
  std::uint32_t bit;
  int record;
  int heading;
};
const domain_kind kKinds[] = {{TAVD_F_PEER_DOMAIN, DOMAIN_PEER, 163},
                              {TAVD_F_MGMT_CP, DOMAIN_MGMT, 164},
                              {TAVD_F_MANAGED, DOMAIN_MANAGED, 165}};

// Zero means no local number is known, so no entry may match it.
std::uint16_t local_number(int record) {
  switch (record) {
    case DOMAIN_PEER: return static_cast<std::uint16_t>(node_number_SR);
    case DOMAIN_MGMT: return node_number_DD;
    default: return 0;
  }
}

std::string address_text(std::uint32_t a) {
  // Starts empty, so a failed conversion yields an empty text. The address is passed on unchanged
  // and must be in network byte order.
  char buf[INET_ADDRSTRLEN] = "";
  in_addr x{a};
  ::inet_ntop(AF_INET, &x, buf, sizeof buf);
  return buf;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Output beyond 1023 bytes is cut, which bounds each formatted piece.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string node_lines(int record, const dcfg_entry& e, bool ip) {
  bool local = local_number(record) != 0 && e.node_number == local_number(record);
  char first = 'S', second = 'S';
  if (!local) {
    // The first matching bit wins: flags 0x41 give 'I', not 'i'.
    first = (e.flags & 0x1) ? 'I' : (e.flags & 0x40) ? 'i' : (e.flags & 0x100) ? 'X' : 'O';
    bool known = tavd_services.domain_node_has_peer_entry &&
                 tavd_services.domain_node_has_peer_entry(record, e.node_number);
    second = known ? 'R' : 'A';
    // Bit 0x10 turns the letter to lower case: 'R' becomes 'r', 'A' becomes 'a'.
    if (e.flags & 0x10) second = static_cast<char>(second - 'A' + 'a');
  }
  const char* first_name = e.names.empty() ? kUnknownNodeName : e.names[0].c_str();
  std::string first_address = e.addresses.empty() ? kUnknownNodeName : address_text(e.addresses[0]);
  std::string name = kUnknownNodeName;
  switch (e.table_type) {
    case DCFG_MCP: name = first_address; break;
    case DCFG_MANAGED_NODE: name = ip ? first_address : first_name; break;
    case DCFG_PEER_NODE: name = first_name; break;
    default: break;
  }
  auto id = static_cast<unsigned long long>(e.node_id);
  std::string out;
  if (e.table_type == DCFG_MANAGED_NODE && !ip && !mn_peer_entry_array.empty()) {
    // The array ends at the highest member; nodes beyond it are in no peer domain.
    const mn_peer_entry none{};
    const mn_peer_entry& m = e.node_number < mn_peer_entry_array.size() ? mn_peer_entry_array[e.node_number] : none;
    char mark = (m.flags & 0x1) ? '+' : '-';
    // The slot counts only if it carries the node's own number. A match ends like "pd1/+ (3)", the
    // domain, mark and response count; otherwise "!" stands for the domain, as in "!/-".
    if (m.pd && m.node_number == e.node_number)
      out = format("  %c %c  0x%016llx  %04d  %s  %s/%c (%d)\n", first, second, id, e.node_number, name.c_str(),
                   m.pd->name.c_str(), mark, m.pd->rsp_count);
    else
      out = format("  %c %c  0x%016llx  %04d  %s  %s/%c\n", first, second, id, e.node_number, name.c_str(), "!", mark);
  } else {
    out = format("  %c %c  0x%016llx  %04d  %s\n", first, second, id, e.node_number, name.c_str());
  }
  if (ip)
    for (std::size_t i = 1; i < e.addresses.size(); ++i)
      out += format("                                 %s\n", address_text(e.addresses[i]).c_str());
  return out;
}

}  // namespace

std::string domain_status_listing(const char* text) {
  bool ip = text && std::strcmp(text, "ip") == 0;
  std::string out;
  for (const domain_kind& k : kKinds) {
    if (!(tavd_flags & k.bit)) continue;
    char heading[256];
    out += format("\n%s\n", cat_get_infomsg(heading, sizeof heading, k.heading));
    const cluster_domain& d = cluster_domain_info[k.record];
    // The heading is already written, so a domain without a table still shows as an empty section.
    if (!d.table) continue;
    for (const dcfg_entry& e : d.table->entries)
      if (e.node_number != 0) out += node_lines(k.record, e, ip);
  }
  return out;
}

void d_domain_status(const char* text) {
  std::string listing = domain_status_listing(text);
  // The reply goes out in pieces the daemon library takes whole.
  std::size_t at = 0;
  // Each piece runs through its newline: "a\nb" goes out as "a\n" and then "b". An empty listing
  // sends nothing. The "%s" keeps percent signs in names from being read as formats.
  while (at < listing.size()) {
    std::size_t nl = listing.find('\n', at);
    std::size_t end = nl == std::string::npos ? listing.size() : nl + 1;
    dae_inform_printf("%s", listing.substr(at, end - at).c_str());
    at = end;
  }
}

void tavd_domain_status_register() { tavd_services.domain_status = d_domain_status; }
