/*
 * Adds at free and takes at ptr, both wrapping to 0 at slots, while entries tells an empty queue
 * from a full one. When an add brings free round to ptr, Expand moves everything into a larger
 * array. The destructor releases only the array, so protocols still queued must first leave
 * through Take or DeleteAll.
 */
#include "peergrpd/protocol/protocol_queue.h"

#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"

SProtocolQueue::SProtocolQueue(const char* n, SProtIndex s) : name(n), slots(s) {
  protocols = new SVProtocol*[static_cast<std::size_t>(slots)]();
}

SProtocolQueue::~SProtocolQueue() { delete[] protocols; }

int SProtocolQueue::Add(SVProtocol* p, SProtIndex step, SProtocolMgr* owner) {
  protocols[free] = p;
  ++entries;
  if (++free == slots) free = 0;
  if (free == ptr) Expand(step, owner);
  return entries;
}

SVProtocol* SProtocolQueue::Take() {
  if (entries == 0) return nullptr;
  SVProtocol* p = protocols[ptr];
  protocols[ptr] = nullptr;
  if (++ptr == slots) ptr = 0;
  --entries;
  GS_TRACE(TRACE_DEBUG3) << "In NextProtocol, now have [" << entries << "] protocols in queue." << endl;
  return p;
}

SVProtocol* SProtocolQueue::Peek() const {
  if (entries == 0) return nullptr;
  GS_TRACE(TRACE_DEBUG3) << "In QueryProtocol, have [" << entries << "] protocols in queue." << endl;
  return protocols[ptr];
}

void SProtocolQueue::Expand(SProtIndex step, SProtocolMgr* owner) {
  SProtIndex grown = slots + step;
  auto** fresh = new SVProtocol*[static_cast<std::size_t>(grown)]();
  GS_TRACE(TRACE_FYI) << "Expanding [" << name << "] queue from [" << slots << "] to [" << grown
                      << "] slots." << endl;
  if (owner && TRACEABLE(TRACE_DEBUG3)) owner->WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  // Unrolls the ring so the oldest entry lands in slot 0; the modulo needs the old size, so slots
  // changes last. With 4 full slots and ptr 2, slots 2, 3, 0, 1 move to 0 through 3 and free
  // becomes 4, which is a valid index only if step is at least 1.
  for (SProtIndex i = 0; i < entries; ++i) fresh[i] = protocols[(ptr + i) % slots];
  delete[] protocols;
  protocols = fresh;
  ptr = 0;
  free = entries;
  slots = grown;
}

int SProtocolQueue::DeleteAll() {
  int deleted = 0;
  while (entries > 0) {
    SVProtocol* p = protocols[ptr];
    protocols[ptr] = nullptr;
    if (++ptr == slots) ptr = 0;
    --entries;
    if (p == nullptr) continue;
    p->DisownProtocol();
    delete p;
    ++deleted;
  }
  ptr = free = 0;
  return deleted;
}
