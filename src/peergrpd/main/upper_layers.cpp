#include "peergrpd/main/upper_layers.h"

#include "peergrpd/client/supp_control.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/group/group_layer.h"
#include "peergrpd/main/adapter_feeds.h"
#include "peergrpd/main/broadcast_wiring.h"
#include "peergrpd/main/ns_wiring.h"

// Each layer adds one registration call here, lowest first. The name server's
// start-up starts the broadcast and metagroup layers (pbs_init, MGLayerStart).
// The group layer registers its calls with the metagroup layer and its
// byte-order converter with the broadcast layer; it acts once groups exist.
// The client layer brings the group protocols' constructors and the notice
// builders; the adapter-membership groups are fed by the heartbeat client.
void RegisterUpperLayers() {
  RegisterBroadcastLayer(MutableDaemonLayerHooks());
  RegisterNameServerLayer(MutableDaemonLayerHooks());
  RegisterGroupLayer();
  RegisterClientLayer();
  RegisterAdapterFeeds();
}
