#include "peergrpd/daemon/daemon_layer_hooks.h"

namespace {
DaemonLayerHooks gLayerHooks;
}

void SetDaemonLayerHooks(const DaemonLayerHooks& hooks) { gLayerHooks = hooks; }
const DaemonLayerHooks& GetDaemonLayerHooks() { return gLayerHooks; }
DaemonLayerHooks& MutableDaemonLayerHooks() { return gLayerHooks; }
