// One of a protocol manager's queues: a growable circular array of protocol
// pointers, first in first out.
//
// Entries run from ptr forward (wrapping) up to free; the add that fills the
// last free slot grows the array at once by the manager's step, so free ==
// ptr between operations only when the queue is empty. The queue does not own
// its entries; the manager does. Dispatch thread only.
#pragma once

#include <cstdint>

class SProtocolMgr;
class SVProtocol;
class TraceStream;

using SProtIndex = std::int32_t;

struct SProtocolQueue {
  SProtocolQueue(const char* name, SProtIndex slots);
  ~SProtocolQueue();
  SProtocolQueue(const SProtocolQueue&) = delete;
  SProtocolQueue& operator=(const SProtocolQueue&) = delete;

  // Appends at the tail; grows by `step` slots when the add fills the array
  // (owner: whose data is dumped in the growth trace). Answers the entries.
  int Add(SVProtocol* p, SProtIndex step, SProtocolMgr* owner);
  // Takes the oldest entry; null when empty.
  SVProtocol* Take();
  // The oldest entry without taking it; null when empty.
  SVProtocol* Peek() const;
  void Expand(SProtIndex step, SProtocolMgr* owner);
  // Disowns and deletes every entry, oldest first; answers how many.
  int DeleteAll();
  // The entry i places behind the oldest (0 is the oldest).
  SVProtocol* At(SProtIndex i) const { return protocols[(ptr + i) % slots]; }

  const char* name;
  SProtIndex entries = 0;
  SProtIndex ptr = 0;
  SProtIndex free = 0;
  SProtIndex slots;
  SVProtocol** protocols;
};
