#include "peergrpd/client/client_topology.h"

#include <memory>

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/local_supplicant.h"

namespace {
ClientTopologyView gView;
constexpr int kAdaptersPerPackage = 500;
}  // namespace

void SetClientTopologyView(const ClientTopologyView& view) { gView = view; }
const ClientTopologyView& GetClientTopologyView() { return gView; }

std::vector<std::int32_t> ConfiguredNodes() { return gView.configuredNodes ? gView.configuredNodes() : std::vector<std::int32_t>{}; }

std::vector<AdapterInfoEntry> ConfiguredAdapters() {
  return gView.adapters ? gView.adapters() : std::vector<AdapterInfoEntry>{};
}

void sendMultiAdapterInfoPackets(SLocalSupplicant* client) {
  int entries = static_cast<int>(ConfiguredAdapters().size());
  int packages = (entries - 1) / kAdaptersPerPackage + 2;
  for (int p = 1; p <= packages; ++p) {
    int start = (p - 2) * kAdaptersPerPackage;
    int count = p == 1 ? 0 : std::min(kAdaptersPerPackage, entries - start);
    std::unique_ptr<SClientNotice> n(CreateAdapterInfoNotification(packages, p, start, count));
    client->SendMessage(n.get());
  }
}

void sendNodeList(SLocalSupplicant* client) {
  std::unique_ptr<SClientNotice> n(CreateDomainNodeConfigNotification());
  client->SendMessage(n.get());
}
