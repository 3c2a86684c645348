/*
 * Live entries stay packed in the first n slots of a vector whose length is max, so adding writes
 * slot n and searching is a linear scan that stops at n. Slots from n up to max hold leftovers and
 * must not be read.
 */
#include "peergrpd/nameserver/directory/ns_ips.h"

#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

// max is declared before node, so it is already set when the vector takes its length from it.
NsIPS::NsIPS(short chunk) : max(chunk > 0 ? chunk : kIPSChunkSize), node(static_cast<std::size_t>(max)) {}

void NsIPS::resize(int newMax) {
  std::vector<NodeNum> fresh(static_cast<std::size_t>(newMax));
  for (int i = 0; i < n && i < newMax; ++i) fresh[static_cast<std::size_t>(i)] = node[static_cast<std::size_t>(i)];
  node.swap(fresh);
  max = newMax;
}

int NsIPS::Insert(NodeNum nod) {
  GS_TRACE_BLOCK("NsIPS::Insert");
  if (n >= max) resize(max + kIPSChunkSize);
  node[static_cast<std::size_t>(n++)] = nod;
  GS_TRACE(TRACE_DEBUG) << " NsIPS::Insert " << nod << "\t\t\t" << n << " of " << max << endl;
  return 0;
}

int NsIPS::Remove(NodeNum nod) {
  GS_TRACE_BLOCK("NsIPS::Remove");
  if (n <= 0) {
    GS_TRACE(TRACE_ERROR) << " NsIPS:remove: empty: n <= 0 " << n << endl;
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    if (node[static_cast<std::size_t>(i)] != nod) continue;
    node[static_cast<std::size_t>(i)] = node[static_cast<std::size_t>(n - 1)];
    --n;
    // Shrinks only when more than a chunk is spare: with max 32, n 16 changes nothing and n 15
    // cuts max to 16, so the remaining entries still fit.
    if (max - n > kIPSChunkSize) resize(max - kIPSChunkSize);
    break;
  }
  GS_TRACE(TRACE_DEBUG) << " NsIPS::Remove " << nod << "\t\t\t" << n << " of " << max << endl;
  return 0;
}

bool NsIPS::In(NodeNum nod) const {
  GS_TRACE_BLOCK("NsIPS::In");
  bool in = false;
  for (int i = 0; i < n && !in; ++i) in = node[static_cast<std::size_t>(i)] == nod;
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << " NsIPS::In: " << nod << (in ? "" : " NOT!") << " in set.\t" << n << " of " << max
                          << endl;
  return in;
}

void NsIPS::Display() const {
  for (int i = 0; i < n; ++i) _traceStream << " " << node[static_cast<std::size_t>(i)];
}
