/*
 * Answers the client layer's questions about nodes, adapters and the domain by reading the
 * heartbeat client's tables and the name server, and carries their events back towards the
 * connected clients. RegisterTopologyCalls hands both of them function tables that point at the
 * helpers here. The send calls arrive with an opaque handle, which is looked up among the live
 * clients before a notice is built and sent. Domain events take no handle and go on to the domain
 * master functions.
 */
#include "peergrpd/client/client_topology.h"

#include <cstring>
#include <memory>

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/domain_master.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/heartbeat/pm_client_notices.h"
#include "peergrpd/heartbeat/pm_config_tables.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_client_layer_calls.h"

std::vector<std::int32_t> ConfiguredNodes() {
  // No table and an empty table both come back as an empty vector, so a caller cannot tell them
  // apart here.
  const std::vector<int>* t = PMConfiguredNodeTable();
  return t ? std::vector<std::int32_t>(t->begin(), t->end()) : std::vector<std::int32_t>{};
}

int NumberOfConfiguredNodes() { return gNS.GetNumberOfConfiguredNodes(); }

std::vector<AdapterInfoEntry> ConfiguredAdapters() {
  std::vector<AdapterInfoEntry> out;
  for (const AdapterInfo& a : PMAdapterTable()) {
    AdapterInfoEntry e;
    e.ip_addr = a.ip_addr;
    e.node_number = a.node_number;
    e.configured = a.configured;
    e.number_of_adapters_in_node = a.number_of_adapters_in_node;
    // The length is bounded by the array, so a name that fills it with no terminating NUL is
    // copied whole and reading stops at its end.
    e.interface_name.assign(a.interface_name, strnlen(a.interface_name, sizeof a.interface_name));
    e.hb_network_name_index = a.hb_network_name_index;
    e.hb_network_type_index = a.hb_network_type_index;
    out.push_back(e);
  }
  return out;
}

int NewNumberOfConfiguredAdapters() { return PMNewNumberOfConfiguredAdapters(); }
int AdapterConfigId() { return PMAdapterConfigId(); }
std::vector<std::string> NetworkNames() { return PMNetworkNames(); }
std::vector<std::string> NetworkTypes() { return PMNetworkTypes(); }
NodeId ThisDomainId() { return gNS.DomainId(); }
int ThisDomainSize() { return gNS.GetMyDomainSize(); }
bool DomainBeingDissolved() { return gNS.IsBeingDissolved(); }
void DissolveThisDomain() { gNS.DissolveMyDomain(); }

void SendAdapterInfoPackets(SLocalSupplicant* client) { sendMultiAdapterInfoPackets(client); }

namespace {

// The heartbeat client's handle of a client is the client record itself; it
// is only ever handed back to these calls, on the dispatch thread.
SLocalSupplicant* registered(void* handle) {
  SSuppControl* c = SSuppControl::gSSuppControl;
  if (!c) return nullptr;
  // The handle is only compared as an address until a live client matches it. One whose client has
  // left the list gives null, and the senders below then do nothing.
  for (SLocalSupplicant* s : c->Supplicants())
    if (s == handle) return s;
  return nullptr;
}

void forEachClient(void (*visit)(void*, unsigned int, void*), void* arg) {
  SSuppControl* c = SSuppControl::gSSuppControl;
  if (!c) return;
  for (SLocalSupplicant* s : c->Supplicants()) visit(s, s->GetSockCtrl(), arg);
}

void sendNodeListTo(void* handle) {
  SLocalSupplicant* s = registered(handle);
  if (!s) return;
  // The builder's result belongs to this function, so the notice is freed on return even when
  // SendMessage drops it.
  std::unique_ptr<SClientNotice> n(CreateDomainNodeConfigNotification());
  s->SendMessage(n.get());
}

void sendPackage(void* handle, const PMAdapterInfoPackage& p) {
  SLocalSupplicant* s = registered(handle);
  if (!s) return;
  std::unique_ptr<SClientNotice> n(CreateAdapterInfoNotification(p.packages, p.package, p.start, p.entries));
  s->SendMessage(n.get());
}

void differentInstance(unsigned int addr, unsigned int inst) { TellDomainMasterForDifferentInstance(addr, inst); }

void domainMerge(const NodeId& mine, int mySize, const NodeId& other, int otherSize) {
  TellDomainMasterToDecideOnDomainMerge(mine, mySize, other, otherSize);
}

}  // namespace

void RegisterTopologyCalls() {
  PMClientLayerCalls pm;
  pm.ForEachClient = forEachClient;
  pm.SendNodeList = sendNodeListTo;
  pm.SendAdapterInfoPackage = sendPackage;
  pm.TellDomainMasterForDifferentInstance = differentInstance;
  PMRegisterClientLayerCalls(pm);
  NsClientLayerCalls ns;
  ns.TellDomainMasterToDecideOnDomainMerge = domainMerge;
  NsRegisterClientLayerCalls(ns);
}
