/*
 * Keeps the daemon's copy of the configured nodes, adapters, network names and network types, and
 * has the client layer send it out when it changes. Start-up fills the tables without telling
 * clients. On a configuration update the library is walked again, the result is sorted and
 * compared with the stored table, and only a difference leads to notices. Adapter records refer to
 * network names and types by index, so the adapter table and the two string tables must come from
 * the same walk.
 */
#include "peergrpd/heartbeat/pm_config_tables.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/heartbeat/pm_client_notices.h"
#include "peergrpd/heartbeat/pm_events.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Null until the first load, which sets "not loaded yet" apart from a loaded list that is empty.
std::unique_ptr<std::vector<int>> currentConfiguredNodes;
// Kept in ascending address order, because ifIpTableChanged compares position by position.
std::vector<AdapterInfo> ipNodePairArray;
// The number the library announced at start-up, which can differ from the number of rows in the
// table.
int newNumberOfConfiguredAdapters = 0;
// Goes up by one with each changed table and travels in every package, so packages of one table
// share one id.
int adapterConfigId = 0;
std::vector<std::string> hbNetworkNames;
std::vector<std::string> hbNetworkTypes;
PMClientLayerCalls gClients;

void tellNameServerNodes(int count) {
  if (auto f = PMNameServer().NewNumberOfConfiguredNodes) f(count);
}

// Returns the index of the text, adding it if it is new: the texts a, b, a give 0, 1, 0. When the
// table is full, known texts are still found and only new ones get -1.
int tableIndex(std::vector<std::string>& table, const char* text, const char* what) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == text) return static_cast<int>(i);
  if (table.size() >= HB_MAX_NETWORKS_TABLE) {
    GS_TRACE(TRACE_ERROR) << "More than " << HB_MAX_NETWORKS_TABLE << " network " << what << "s; " << text
                          << " gets no index" << endl;
    return -1;
  }
  table.emplace_back(text);
  return static_cast<int>(table.size() - 1);
}

void sortTable(std::vector<AdapterInfo>& t) {
  // Stable, so adapters with equal addresses, such as those left at 0 by a failed lookup, keep
  // their walk order. Otherwise an unchanged configuration could compare as changed.
  std::stable_sort(t.begin(), t.end(), [](const AdapterInfo& a, const AdapterInfo& b) { return a.ip_addr < b.ip_addr; });
}

struct Visit {
  unsigned int bit;
  void (*send)(void* client);
};

void visitClients(unsigned int bit, void (*send)(void* client)) {
  if (!gClients.ForEachClient) return;
  // Lives on this stack frame and reaches the callback through the untyped argument, so
  // ForEachClient must make its visits before it returns.
  Visit v{bit, send};
  gClients.ForEachClient(
      [](void* client, unsigned int bits, void* arg) {
        auto* visit = static_cast<Visit*>(arg);
        if (bits & visit->bit) visit->send(client);
      },
      &v);
}

}  // namespace

void PMRegisterClientLayerCalls(const PMClientLayerCalls& calls) { gClients = calls; }
const PMClientLayerCalls& PMClientLayer() { return gClients; }

int ifNodeListChanged(const std::vector<int>& list) {
  // The comparison is sensitive to order, so the list must be sorted before it gets here.
  return !currentConfiguredNodes || *currentConfiguredNodes != list;
}

// Returns 1 only if the stored list was replaced. A failed count or an equal list gives 0 and
// leaves the stored one alone.
int PMGetConfiguredNodes() {
  int count = 0;
  if (hb_get_number_of_configured_nodes(&count) != Hb_Success) {
    peergrp_clear_ffdc_if_exist();
    GS_TRACE(TRACE_DEBUG) << "hb_get_number_of_configured_nodes() failed:" << "hb_errno[" << hb_get_errno()
                          << "]-change nothing." << endl;
    return 0;
  }
  GS_TRACE(TRACE_FYI) << "numbersOfConfiguredNodes=" << count << endl;
  std::vector<int> fresh;
  Hb_Node_Number node = 0;
  Hb_Cursor cursor = 0;
  bool first = true;
  // Bounded by the announced count, so the walk ends even if the cursor would go on.
  while (static_cast<int>(fresh.size()) < count) {
    Hb_Rc rc = first ? hb_get_first_configured_node_number(&node, &cursor)
                     : hb_get_next_configured_node_number(&node, &cursor);
    if (rc != Hb_Success) {
      peergrp_clear_ffdc_if_exist();
      GS_TRACE(TRACE_DEBUG) << (first ? "hb_get_first_configured_node_number() failed:"
                                      : "hb_get_next_configured_node_number() failed:")
                            << "hb_errno[" << hb_get_errno() << "]-change nothing." << endl;
      break;
    }
    first = false;
    GS_TRACE(TRACE_FYI) << "_newCurrentConfiguredNodes[" << fresh.size() << "] = " << node << endl;
    fresh.push_back(node);
  }
  // Makes the library's order irrelevant: 3, 1, 2 and 2, 3, 1 both become 1, 2, 3 and count as the
  // same list.
  std::sort(fresh.begin(), fresh.end());
  if (!ifNodeListChanged(fresh)) return 0;
  currentConfiguredNodes = std::make_unique<std::vector<int>>(std::move(fresh));
  return 1;
}

int sendNodeList(void* client) {
  GS_TRACE(TRACE_DEBUG) << "send node list." << endl;
  if (gClients.SendNodeList) gClients.SendNodeList(client);
  return 0;
}

void PMSendConfiguredNodeList() {
  if (!PMGetConfiguredNodes()) return;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "Current configured node list has been changed,"
                                      << "send the new table to GS lib." << endl;
  // The lambda drops the int result of sendNodeList to fit the callback type; only clients with
  // this control bit are visited.
  visitClients(PEER_GRP_ENABLE_DOMAIN_EVENT, [](void* c) { sendNodeList(c); });
}

int update_network_name_table(const char* name) { return tableIndex(hbNetworkNames, name, "name"); }
int update_network_type_table(const char* type) { return tableIndex(hbNetworkTypes, type, "type"); }

// Walks every network and, inside it, every adapter, adding one row for each. It also rebuilds the
// global name and type tables, whichever array is passed, so indexes in rows from an earlier walk
// no longer hold.
int PMGetAdapterInfo(std::vector<AdapterInfo>& array, int capacity) {
  hbNetworkNames.clear();
  hbNetworkTypes.clear();
  array.clear();
  int networks = 0;
  validate_pulsar_return_code(hb_get_number_of_configured_networks(&networks), "hb_get_number_of_configure_networks()");
  if (networks <= 0) return 0;
  Hb_Network_Number net = 0;
  Hb_Cursor netCursor = 0;
  Hb_Rc netRc = hb_get_first_configured_network_number(&net, &netCursor);
  // HB_ENONE just means there is nothing to walk; any other error ends the daemon. The adapter
  // walk below makes the same distinction.
  if (netRc != Hb_Success && hb_get_errno() != HB_ENONE)
    validate_pulsar_return_code(netRc, "hb_get_first_configure_network_number()");
  for (; netRc == Hb_Success; netRc = hb_get_next_configured_network_number(&net, &netCursor)) {
    char netName[48] = {};
    char netType[16] = {};
    if (hb_get_network_name_by_number(net, netName) != Hb_Success)
      GS_TRACE(TRACE_DEBUG) << "hb_get_network_name_by_number()(" << net << ") returns: Hb_Failure. " << endl;
    if (hb_get_network_type_by_number(net, netType) != Hb_Success)
      GS_TRACE(TRACE_DEBUG) << "hb_get_network_type_by_number()(" << net << ") returns: Hb_Failure. " << endl;
    // The strings are compared and stored by their terminator, so one is forced in case the
    // library fills the buffer.
    netName[sizeof netName - 1] = '\0';
    netType[sizeof netType - 1] = '\0';
    Hb_Adapter_Number adapter = 0;
    Hb_Cursor adCursor = 0;
    Hb_Rc adRc = hb_get_first_configured_adapter_in_network(net, &adapter, &adCursor);
    if (adRc != Hb_Success && hb_get_errno() != HB_ENONE)
      validate_pulsar_return_code(adRc, "hb_get_first_configured_adapter_in_network()");
    // The capacity covers all networks together: with 5, two networks of 3 adapters each give 3
    // rows and then 2.
    for (; adRc == Hb_Success && static_cast<int>(array.size()) < capacity;
         adRc = hb_get_next_configured_adapter_in_network(net, &adapter, &adCursor)) {
      // A failed lookup below leaves its field at the zero default, and the adapter still gets its
      // row.
      AdapterInfo a;
      Hb_IP_address address = 0;
      if (hb_get_adapter_address_by_number(adapter, &address) == Hb_Success)
        a.ip_addr = address;
      else
        GS_TRACE(TRACE_DEBUG) << "hb_get_adapter_address_by_number(" << adapter << ") returns: Hb_Failure. " << endl;
      if (hb_get_adapter_type_by_number(adapter, a.interface_name) != Hb_Success)
        GS_TRACE(TRACE_DEBUG) << "hb_get_adapter_type_by_number(" << adapter << ") returns: Hb-Failure. " << endl;
      a.interface_name[sizeof a.interface_name - 1] = '\0';
      Hb_Node_Number node = 0;
      if (hb_get_node_number_by_adapter_number(adapter, &node) == Hb_Success)
        a.node_number = node;
      else
        GS_TRACE(TRACE_DEBUG) << "hb_get_node_number_by_adapter_number(" << adapter << ") retyrns: Hb_Failure. "
                              << endl;
      // Uses the node number just looked up, so it must come after that step.
      int inNode = 0;
      if (hb_get_number_of_configured_adapters_in_node(a.node_number, &inNode) == Hb_Success)
        a.number_of_adapters_in_node = static_cast<std::int16_t>(inNode);
      else
        GS_TRACE(TRACE_DEBUG) << "hb_get_number_of_configured_adapters_in_node(" << a.node_number
                              << ") returns: Hb_Failure. " << endl;
      // Done for each adapter rather than each network, so a network without adapters adds no name
      // or type.
      a.hb_network_name_index = update_network_name_table(netName);
      a.hb_network_type_index = update_network_type_table(netType);
      a.configured = 1;
      array.push_back(a);
    }
  }
  return static_cast<int>(array.size());
}

// The start-up load: it fills the adapter table and tells the name server the node count, but
// sends clients nothing and leaves the configuration id alone.
void PMGetNodeAndAdapterInfo() {
  int nodes = 0;
  if (hb_get_number_of_configured_nodes(&nodes) != Hb_Success) {
    peergrp_clear_ffdc_if_exist();
    GS_TRACE(TRACE_DEBUG) << "hb_get_number_of_configured_nodes() after new config failed:" << "hb_errno["
                          << hb_get_errno() << "]-change nothing." << endl;
    return;
  }
  tellNameServerNodes(nodes);
  GS_TRACE(TRACE_FYI) << "_theNumberOfConfiguredNodes=" << nodes << endl;
  int adapters = 0;
  if (hb_get_number_of_configured_adapters(&adapters) != Hb_Success) {
    GS_TRACE(TRACE_FYI) << "hb_get_number_of_configured_adapters() returns:Hb_Failure. " << endl;
  } else {
    GS_TRACE(TRACE_FYI) << "_theNumberOfConfiguredAdapters=" << adapters << endl;
    newNumberOfConfiguredAdapters = adapters;
    // The table holds the entries the walk wrote, not the count announced:
    // slots the walk left empty would reach clients as adapters at address 0
    // on node 0. The announced count still travels as the configured number.
    PMGetAdapterInfo(ipNodePairArray, adapters);
  }
  // Puts the rows in order now, so that the first update can be compared by position.
  sortTable(ipNodePairArray);
  dump_adapter_info_array();
}

// Both tables must be sorted. Fields are compared one at a time, and the name only up to its
// terminator, so leftover bytes behind a name do not count as a change.
int ifIpTableChanged(const std::vector<AdapterInfo>& t) {
  if (t.size() != ipNodePairArray.size()) return 1;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const AdapterInfo& a = t[i];
    const AdapterInfo& b = ipNodePairArray[i];
    if (a.ip_addr != b.ip_addr || a.node_number != b.node_number || a.configured != b.configured ||
        a.number_of_adapters_in_node != b.number_of_adapters_in_node ||
        std::strncmp(a.interface_name, b.interface_name, sizeof a.interface_name) != 0 ||
        a.hb_network_name_index != b.hb_network_name_index || a.hb_network_type_index != b.hb_network_type_index)
      return 1;
  }
  return 0;
}

// Returns 1 when the new table differs from the stored one. If either count cannot be read it
// returns 0 and the stored table stays.
int PMGetNewNodeAdapterInfo() {
  int nodes = 0;
  if (hb_get_number_of_configured_nodes(&nodes) != Hb_Success) {
    GS_TRACE(TRACE_WARNING) << TraceLabel(GS_TS_RETCODE_ER, pulsar_get_ffdc_id(nullptr))
                            << "hb_get_number_of_configured_nodes() after new config failed: " << " hb_errno["
                            << hb_get_errno() << "] - change nothing" << endl;
    peergrp_clear_ffdc_if_exist();
    return 0;
  }
  tellNameServerNodes(nodes);
  GS_TRACE(TRACE_FYI) << "_theNumberOfConfiguredNodes=" << nodes << endl;
  int adapters = 0;
  if (hb_get_number_of_configured_adapters(&adapters) != Hb_Success) {
    GS_TRACE(TRACE_DEBUG) << "hb_get_number_of_configured_adapters() after new config failed:" << "hb_errno["
                          << hb_get_errno() << "]-change nothing" << endl;
    return 0;
  }
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "#ConfigNodes=" << nodes << ", " << "#ConfigAdapters=" << adapters << endl;
  std::vector<AdapterInfo> fresh;
  PMGetAdapterInfo(fresh, adapters);
  sortTable(fresh);
  int changed = ifIpTableChanged(fresh);
  // Swapped in even when equal, and only after the comparison, which needs the old rows. The walk
  // has already rebuilt the name tables, so rows and indexes stay together.
  ipNodePairArray.swap(fresh);
  return changed;
}

void PMGetNewNodeAdapterInfoAndSend() {
  dump_adapter_info_array();
  if (!PMGetNewNodeAdapterInfo()) return;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "AdapterInfo table has been changed," << "send the new table to GS lib."
                                      << endl;
  // Raised before the sending, so that the packages carry the new id; the first change after
  // start-up goes out as 1.
  ++adapterConfigId;
  visitClients(PEER_GRP_ENABLE_ADAPTER_INFO, [](void* c) { sendMultiAdapterInfoPackets(c); });
}

// One package for names and types plus enough for the rows. With E entries per package, 1 to E
// rows give 2 packages and E + 1 rows give 3. An empty table still gives 2 if E is above 1,
// because the division rounds towards zero.
int PMAdapterInfoPackages(int size) { return (size - 1) / kAdapterEntriesPerPackage + 2; }

// Package 1 stands for the names and types; the others cover the adapter table in consecutive
// slices. This only describes each slice, and the registered call reads the rows from the tables.
int sendMultiAdapterInfoPackets(void* client) {
  const int S = static_cast<int>(ipNodePairArray.size());
  const int P = PMAdapterInfoPackages(S);
  int start = 0;
  for (int k = 1; k <= P; ++k) {
    PMAdapterInfoPackage pkg;
    pkg.packages = P;
    pkg.package = k;
    pkg.configId = adapterConfigId;
    if (k == 1) {
      // The names and types are counted here, yet package 1's header says 0
      // entries: the client notice format defines that word as the adapter
      // records the package carries (none in package 1, whose names and types
      // have count words of their own), and the format is what clients read.
      pkg.start = 0;
      pkg.entries = static_cast<int>(hbNetworkTypes.size() + hbNetworkNames.size());
    } else {
      pkg.start = start;
      // The last package takes what is left: with E + 1 rows, package 2 has E entries from 0 and
      // package 3 has one from E.
      pkg.entries = std::min(kAdapterEntriesPerPackage, S - start);
      start += pkg.entries;
    }
    GS_TRACE(TRACE_DEBUG) << "send ip_node_table package:" << k << endl;
    if (gClients.SendAdapterInfoPackage) gClients.SendAdapterInfoPackage(client, pkg);
  }
  return 0;
}

void dump_adapter_info_array() {
  // Leaves early so that the table is not walked for lines nobody would see.
  if (!TRACEABLE(TRACE_DEBUG)) return;
  GS_TRACE(TRACE_DEBUG) << "Dump the adapter info table: " << endl;
  for (std::size_t k = 0; k < ipNodePairArray.size(); ++k) {
    const AdapterInfo& a = ipNodePairArray[k];
    GS_TRACE(TRACE_DEBUG) << " Adapter " << k << ": " << "ip=" << a.ip_addr << "," << "node_number=" << a.node_number
                          << "," << "number_of_adapters_in_node=" << a.number_of_adapters_in_node << ","
                          << "interface_name=" << a.interface_name << "," << "configured=" << a.configured << ","
                          << "hb_network_name_index=" << a.hb_network_name_index << ","
                          << "hb_network_type_index=" << a.hb_network_type_index << endl;
  }
}

// Null before the first load. A changed node list replaces the vector, so the pointer must not be
// kept across an update.
const std::vector<int>* PMConfiguredNodeTable() { return currentConfiguredNodes.get(); }
// Refers to the live table, whose rows a configuration update replaces.
const std::vector<AdapterInfo>& PMAdapterTable() { return ipNodePairArray; }
const std::vector<std::string>& PMNetworkNames() { return hbNetworkNames; }
const std::vector<std::string>& PMNetworkTypes() { return hbNetworkTypes; }
int PMAdapterConfigId() { return adapterConfigId; }
int PMNewNumberOfConfiguredAdapters() { return newNumberOfConfiguredAdapters; }

// Empties the tables but keeps the registered client layer calls.
void PMResetConfigTablesForTests() {
  currentConfiguredNodes.reset();
  ipNodePairArray.clear();
  newNumberOfConfiguredAdapters = 0;
  adapterConfigId = 0;
  hbNetworkNames.clear();
  hbNetworkTypes.clear();
}
