// Guards the domain status listing (the controller request tavdomainstatus)
// over domain tables installed in the process, since a daemon on its own has
// none: the headings of the domains this node takes part in, the marks of
// each node, the name each kind of table shows, the peer domain of managed
// nodes and the address lines asked for with "ip".
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/ctrl/domain_status.h"
#include "tavd/env/env.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"

namespace {

// The result keeps inet_pton's network byte order, as the tables hold addresses. Text that does
// not parse leaves x zeroed and so yields 0, with no failure reported.
std::uint32_t ip(const char* a) {
  in_addr x{};
  ::inet_pton(AF_INET, a, &x);
  return x.s_addr;
}

dcfg_entry entry(std::uint64_t id, std::uint16_t number, std::vector<std::string> names, std::uint16_t flags = 0,
                 std::vector<std::uint32_t> addresses = {}) {
  dcfg_entry e;
  e.node_id = id;
  e.node_number = number;
  e.names = std::move(names);
  e.flags = flags;
  e.addresses = std::move(addresses);
  return e;
}

// The table is made with new and handed over; no pointer to it is kept here, so a test changes a
// domain by installing another table.
void install(int domain, std::uint32_t type, std::vector<dcfg_entry> entries) {
  auto* t = new dcfg_table;
  t->type = type;
  t->entries = std::move(entries);
  install_domain_table(domain, t);
}

class DomainStatus : public ::testing::Test {
 protected:
  // All of this is process-wide state, so what one test leaves behind would show up in the next
  // one's listing; the test that expects an empty string depends on it being cleared.
  void TearDown() override {
    tavd_flags = 0;
    tavd_services.domain_node_has_peer_entry = nullptr;
    reset_peer_domains_for_testing();
    reset_domains_for_testing();
    node_ID = 0;
    node_number_SR = 0;
    node_number_DD = 0;
  }
};

TEST_F(DomainStatus, OutsideEveryDomainThereIsNothingToList) {
  EXPECT_EQ(domain_status_listing(""), "");
}

TEST_F(DomainStatus, PeerDomainNodesCarryTheirMarksAndNames) {
  node_ID = 0x10;
  // Flags pick the first mark: 0x1 gives I, 0x40 with 0x10 gives i, 0x100 gives X and none gives
  // O, while this node's own row reads S S. Node 2 stands before node 1, so rows are not sorted by
  // number.
  install(DOMAIN_PEER, DCFG_PEER_NODE,
          {entry(0x10, 2, {"p2"}), entry(0x11, 1, {"p1"}, 0x1), entry(0x12, 3, {"p3"}, 0x40 | 0x10),
           entry(0x13, 4, {"p4"}, 0x100), entry(0x14, 5, {})});
  tavd_flags = TAVD_F_PEER_DOMAIN;
  // Nodes 1 and 3 get R and r as their second mark, the others A. The domain is checked too, so a
  // query about another domain would turn those marks into A.
  tavd_services.domain_node_has_peer_entry = [](int domain, std::uint16_t node) {
    return domain == DOMAIN_PEER && (node == 1 || node == 3);
  };
  EXPECT_EQ(domain_status_listing(""),
            "\nPeer Domain Status\n"
            "  S S  0x0000000000000010  0002  p2\n"
            "  I R  0x0000000000000011  0001  p1\n"
            "  i r  0x0000000000000012  0003  p3\n"
            "  X A  0x0000000000000013  0004  p4\n"
            "  O A  0x0000000000000014  0005  Unknown_Node_Name\n");
}

TEST_F(DomainStatus, ManagedNodesShowTheirPeerDomainOrTheirAddresses) {
  node_ID = 0x20;
  install(DOMAIN_MGMT, DCFG_MANAGED_NODE,
          {entry(0x20, 1, {"cp"}, 0, {ip("10.0.0.1")}),
           entry(0x21, 2, {"m2"}, 0x1, {ip("10.0.0.2"), ip("10.1.0.2")}),
           entry(0x22, 3, {"m3"}, 0, {ip("10.0.0.3")})});
  // This table's rows show the address even without "ip"; the name "mcp" is never printed.
  install(DOMAIN_MANAGED, DCFG_MCP, {entry(0x30, 1, {"mcp"}, 0, {ip("10.9.9.9")})});
  add_mnpd("PDA", 0x1111, {2})->rsp_count = 4;
  // The index is the node number, and the array must already reach 2 here, as the test does not
  // size it. Node 2 then reads PDA/+ (4), 4 being rsp_count; nodes 1 and 3, in no peer domain,
  // read !/-.
  mn_peer_entry_array[2].flags = 0x1;
  tavd_flags = TAVD_F_MGMT_CP | TAVD_F_MANAGED;
  const std::string cp_heading = "\nManagement Domain Status: Managed Nodes\n";
  const std::string mcp = "\nManagement Domain Status: Management Control Points\n"
                          "  O A  0x0000000000000030  0001  10.9.9.9\n";
  EXPECT_EQ(domain_status_listing(""), cp_heading +
                                           "  S S  0x0000000000000020  0001  cp  !/-\n"
                                           "  I A  0x0000000000000021  0002  m2  PDA/+ (4)\n"
                                           "  O A  0x0000000000000022  0003  m3  !/-\n" +
                                           mcp);
  // Addresses replace both the name and the peer domain. A second address gets its own line,
  // indented 33 columns to stand under the first.
  EXPECT_EQ(domain_status_listing("ip"), cp_heading +
                                             "  S S  0x0000000000000020  0001  10.0.0.1\n"
                                             "  I A  0x0000000000000021  0002  10.0.0.2\n"
                                             "                                 10.1.0.2\n"
                                             "  O A  0x0000000000000022  0003  10.0.0.3\n" +
                                             mcp);
}

}  // namespace
