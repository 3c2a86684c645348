/*
 * Forwards the metagroup layer's up-calls through one table of function pointers shared by the
 * whole process. A call goes out only if both the record and its table entry are non-null;
 * otherwise it is dropped, and the two queries answer 0 and false.
 */
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"

namespace {
MGGroupLayerCalls gUp;
}  // namespace

// Replaces the whole table: an entry left null in the new one switches that call off, even if an
// earlier registration had set it.
void MGRegisterGroupLayerCalls(const MGGroupLayerCalls& calls) { gUp = calls; }

namespace MGUp {

void SelfInsertedCallback(SGroup* group, int goodness, int groupLeader) {
  if (group && gUp.SelfInsertedCallback) gUp.SelfInsertedCallback(group, goodness, groupLeader);
}
void MetaGroupInsertDone(SGroup* group, unsigned short node) {
  if (group && gUp.MetaGroupInsertDone) gUp.MetaGroupInsertDone(group, node);
}
void MetaGroupDeleteDone(SGroup* group, unsigned short node) {
  if (group && gUp.MetaGroupDeleteDone) gUp.MetaGroupDeleteDone(group, node);
}
void SelfDeletedCallback(SGroup* group) {
  if (group && gUp.SelfDeletedCallback) gUp.SelfDeletedCallback(group);
}
void WeAreGroupLeader(SGroup* group) {
  if (group && gUp.WeAreGroupLeader) gUp.WeAreGroupLeader(group);
}
void IncomingMessage(SGroup* group, unsigned short source, PBContainer* message) {
  if (group && gUp.IncomingMessage) gUp.IncomingMessage(group, source, message);
}
void BroadcastSent(SGroup* group) {
  if (group && gUp.BroadcastSent) gUp.BroadcastSent(group);
}
int NumLocalSubscribers(SGroup* group) {
  return group && gUp.NumLocalSubscribers ? gUp.NumLocalSubscribers(group) : 0;
}
bool HasPersistentSubscriber(SGroup* group) {
  return group && gUp.HasPersistentSubscriber && gUp.HasPersistentSubscriber(group);
}

}  // namespace MGUp
