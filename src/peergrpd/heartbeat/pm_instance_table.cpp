/*
 * Hands out and takes back per-node instance numbers for adapter incarnations. Insert and Delete
 * both pick a bucket from the node number, walk its node records, then walk that node's
 * incarnations. The counter lives in the node record and not in the incarnation entries, so
 * numbering carries on across departures. Unexpected requests are traced together with a dump of
 * the whole table.
 */
#include "peergrpd/heartbeat/pm_instance_table.h"

#include "peergrpd/runtime/trace_stream.h"

std::uint16_t PMInstanceTable::Insert(std::uint32_t incarnation, std::uint16_t node) {
  auto& bucket = buckets[node & (nodeHashSlots - 1)];
  for (Node& n : bucket) {
    // Different nodes can share a bucket: 5 and 133 both land in bucket 5, so the full number must
    // be compared.
    if (n.nodeNumber != node) continue;
    for (const Incarnation& i : n.incarnations)
      if (i.hbIncarnation == incarnation) {
        GS_TRACE(TRACE_WEIRD) << "Found duplicate adapter incarnation number [" << incarnation << "] in hash array."
                              << endl;
        Write(TRACE_FYI);
        return i.adaptInstance;
      }
    // Coming round, the counter passes over kNoInstance (an adapter with it
    // would be left out of every report) and over the numbers live adapters
    // of the node still hold; a node has far fewer than 65535 adapters.
    auto inUse = [&n](std::uint16_t v) {
      for (const Incarnation& i : n.incarnations)
        if (i.adaptInstance == v) return true;
      return false;
    };
    // The step comes before the test, so at least one increment always happens. From 65534 the
    // counter reaches 65535, is set to 0, and moves on to 1 if a live adapter holds 0.
    do {
      ++n.nodeInstance;
      if (n.nodeInstance == kNoInstance) n.nodeInstance = 0;
      if (n.nodeInstance == 0) GS_TRACE(TRACE_FYI) << "Wrapped instance counter for node [" << node << "]." << endl;
    } while (inUse(n.nodeInstance));
    n.incarnations.push_back({incarnation, n.nodeInstance});
    return n.nodeInstance;
  }
  bucket.push_back({node, 1, {{incarnation, 1}}});
  return 1;
}

std::uint16_t PMInstanceTable::Delete(std::uint32_t incarnation, std::uint16_t node) {
  auto& bucket = buckets[node & (nodeHashSlots - 1)];
  for (Node& n : bucket) {
    if (n.nodeNumber != node) continue;
    for (auto it = n.incarnations.begin(); it != n.incarnations.end(); ++it) {
      if (it->hbIncarnation != incarnation) continue;
      std::uint16_t instance = it->adaptInstance;
      // Only the incarnation goes; the node record stays even when its list is empty, because it
      // carries the counter the next Insert continues from.
      n.incarnations.erase(it);
      return instance;
    }
    GS_TRACE(TRACE_WEIRD) << "No hash entry found on delete for incarnation number [" << incarnation
                          << "] with node [" << node << "]." << endl;
    Write(TRACE_FYI);
    return kNoInstance;
  }
  GS_TRACE(TRACE_WEIRD) << "No hash entry found on delete for node [" << node << "] with incarnation number ["
                        << incarnation << "]." << endl;
  Write(TRACE_FYI);
  return kNoInstance;
}

void PMInstanceTable::Write(TraceStream& ts) const {
  for (const auto& bucket : buckets)
    for (const Node& n : bucket) {
      ts << "Node [[" << n.nodeNumber << "] current instance [" << n.nodeInstance << "] incarnation entries [";
      for (const Incarnation& i : n.incarnations) ts << "(" << i.hbIncarnation << "/" << i.adaptInstance << ")";
      ts << "]]" << endl;
    }
}

void PMInstanceTable::Write(unsigned int level) const {
  // Tested first so that an untraced level costs no walk over the buckets.
  if (!TRACEABLE(level)) return;
  Write(_traceStream << HA_POS << TraceLevel(level));
}
