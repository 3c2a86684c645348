/*
 * Keeps waiting lookups in a linked list that is filled at the tail and drained from the head.
 * Enqueue scans the whole list for the same pair before it appends, which is what keeps pairs
 * unique for Dequeue and DeleteNode.
 */
#include "peergrpd/nameserver/directory/ns_lookup_q.h"

#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

int NsLookupQ::Enqueue(NodeNum node, ELookup lkupTyp) {
  GS_TRACE_BLOCK("NsLookupQ::Enqueue");
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->node != node || it->lookupType != lkupTyp) continue;
    GS_TRACE(TRACE_WEIRD) << "Node " << node << " " << ELookupName(lkupTyp) << " lookup already in the queue."
                          << endl;
    if (lkupTyp == kSubscriber || lkupTyp == kPersistSubscriber) {
      // The element is copied first because erase destroys it and invalidates the iterator; the
      // return below leaves the loop before that iterator could be advanced.
      Element e = *it;
      queue.erase(it);
      queue.push_back(e);
    }
    return 0;
  }
  queue.push_back({node, lkupTyp});
  GS_TRACE(TRACE_DEBUG) << " NsLookupQ::Enqueue " << node << ", " << ELookupName(lkupTyp) << endl;
  return 0;
}

int NsLookupQ::Dequeue(NodeNum& node, ELookup& lkupTyp) {
  GS_TRACE_BLOCK("NsLookupQ::Dequeue");
  if (queue.empty()) {
    GS_TRACE(TRACE_ERROR) << " NsLookupQ::Dequeue called on empty queue" << endl;
    return -1;
  }
  node = queue.front().node;
  lkupTyp = queue.front().lookupType;
  queue.pop_front();
  GS_TRACE(TRACE_DEBUG) << " NsLookupQ::Dequeue " << node << ", " << ELookupName(lkupTyp) << endl;
  return 0;
}

int NsLookupQ::DeleteNode(NodeNum node) {
  GS_TRACE_BLOCK("NsLookupQ::DeleteNode");
  GS_TRACE(TRACE_DEBUG) << " NsLookupQ::DeleteNode " << node << endl;
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->node != node) {
      ++it;
      continue;
    }
    GS_TRACE(TRACE_DEBUG) << " NsLookupQ::DeleteNode " << node << ", " << ELookupName(it->lookupType) << endl;
    // erase yields the element after the removed one, so the loop must not advance here as well.
    it = queue.erase(it);
  }
  return 0;
}

void NsLookupQ::Display() const {
  // Both subscriber kinds print as s; only kProvider is told apart.
  for (const Element& e : queue) _traceStream << " " << e.node << (e.lookupType == kProvider ? "P" : "s");
}
