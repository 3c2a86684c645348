/*
 * Holds one plain pointer per upper layer: a setter overwrites the previous registration without
 * deleting it, and a getter answers null until something is registered, so users must allow for
 * null.
 */
#include "peergrpd/runtime/upper_layer_hooks.h"

namespace {
NameServerHooks* gNameServer = nullptr;
MetagroupHooks* gMetagroups = nullptr;
ClientLayerHooks* gClientLayer = nullptr;
}  // namespace

namespace UpperLayers {
void SetNameServer(NameServerHooks* ns) { gNameServer = ns; }
void SetMetagroups(MetagroupHooks* mg) { gMetagroups = mg; }
void SetClientLayer(ClientLayerHooks* client) { gClientLayer = client; }
NameServerHooks* NameServer() { return gNameServer; }
MetagroupHooks* Metagroups() { return gMetagroups; }
ClientLayerHooks* ClientLayer() { return gClientLayer; }
}  // namespace UpperLayers
