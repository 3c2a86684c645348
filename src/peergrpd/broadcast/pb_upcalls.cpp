/*
 * Holds two tables of callbacks and wraps each entry in a PBUp function, so the broadcast layer
 * can call upward without testing for null. An unset entry is skipped, and missing traces its name
 * the first time.
 */
#include "peergrpd/broadcast/pb_upcalls.h"

#include "peergrpd/runtime/trace_stream.h"

namespace {

PBUpcalls gUp;
PBNameServerCalls gNs;

void missing(const char* what) {
  static unsigned int reported = 0;
  // Names are compared by pointer, which works because each wrapper passes its own literal. The
  // seven names in use fit the eight slots; with the table full, a further name would be traced on
  // each call.
  static const char* names[8] = {};
  for (unsigned int i = 0; i < reported; ++i)
    if (names[i] == what) return;
  if (reported < 8) names[reported++] = what;
  GS_TRACE(TRACE_WEIRD) << "No " << what << " registered; call skipped" << endl;
}

}  // namespace

// Replaces the whole table, so an entry left unset here drops the one registered before.
void PBRegisterUpcalls(const PBUpcalls& upcalls) { gUp = upcalls; }
void PBRegisterNameServerCalls(const PBNameServerCalls& calls) { gNs = calls; }

namespace PBUp {

void MGIncoming(PBGroup* group, unsigned short source, PBContainer* message) {
  if (gUp.MGIncoming)
    gUp.MGIncoming(group, source, message);
  else
    missing("MGIncoming");
}

void MGSent(PBGroup* group) {
  if (gUp.MGSent)
    gUp.MGSent(group);
  else
    missing("MGSent");
}

void MGAck(PBGroup* group) {
  if (gUp.MGAck)
    gUp.MGAck(group);
  else
    missing("MGAck");
}

void MGNack(PBGroup* group) {
  if (gUp.MGNack)
    gUp.MGNack(group);
  else
    missing("MGNack");
}

void MGRecovered(PBGroup* group) {
  if (gUp.MGRecovered)
    gUp.MGRecovered(group);
  else
    missing("MGRecovered");
}

void NodeIsaPotatoe(PBGroup* group, MGNodeInfo* node) {
  if (gNs.NodeIsaPotatoe)
    gNs.NodeIsaPotatoe(group, node);
  else
    missing("NS::NodeIsaPotatoe");
}

void NodeIsRevived(PBGroup* group, MGNodeInfo* node) {
  if (gNs.NodeIsRevived)
    gNs.NodeIsRevived(group, node);
  else
    missing("NS::NodeIsRevived");
}

int GetNumberOfConfiguredNodes() {
  // Gives 0 without a trace when nothing is registered.
  return gNs.GetNumberOfConfiguredNodes ? gNs.GetNumberOfConfiguredNodes() : 0;
}

}  // namespace PBUp
