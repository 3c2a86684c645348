#include "peergrpd/metagroup/mg_record_hooks.h"

namespace {
MGBroadcastHooks gBroadcast;
MGGroupLayerHooks gGroupLayer;
}  // namespace

namespace MGRecordHooks {
void SetBroadcastHooks(const MGBroadcastHooks& hooks) { gBroadcast = hooks; }
void SetGroupLayerHooks(const MGGroupLayerHooks& hooks) { gGroupLayer = hooks; }
const MGBroadcastHooks& Broadcast() { return gBroadcast; }
const MGGroupLayerHooks& GroupLayer() { return gGroupLayer; }
}  // namespace MGRecordHooks
