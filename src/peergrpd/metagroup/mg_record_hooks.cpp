/*
 * Keeps one process-wide copy of the group layer's hooks, null until they are set.
 */
#include "peergrpd/metagroup/mg_record_hooks.h"

namespace {
MGGroupLayerHooks gGroupLayer;
}  // namespace

namespace MGRecordHooks {
void SetGroupLayerHooks(const MGGroupLayerHooks& hooks) { gGroupLayer = hooks; }
const MGGroupLayerHooks& GroupLayer() { return gGroupLayer; }
}  // namespace MGRecordHooks
