// Directory updates and deletes made while no name server is known, kept in
// order until one is (NS::ProcessRequestQ replays them). Dispatch thread only.
#pragma once

#include <deque>
#include <string>

#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/sequence_num.h"

class NsDeleteRQE {
 public:
  NsDeleteRQE(const char* groupName, GroupId groupId);
  virtual ~NsDeleteRQE();
  NsDeleteRQE(const NsDeleteRQE&) = delete;
  NsDeleteRQE& operator=(const NsDeleteRQE&) = delete;

  // Performs the request, then destroys the element.
  virtual void Process();
  // "NsDeleteRQE <name> <gid>" into the line being built.
  virtual void Trace();

  std::string groupName;
  GroupId groupId;
};

class NsUpdateRQE : public NsDeleteRQE {
 public:
  NsUpdateRQE(const char* groupName, GroupId groupId, SequenceNum sequenceNumber);
  ~NsUpdateRQE() override;
  void Process() override;
  void Trace() override;

  SequenceNum sequenceNumber;
};

class NsRequestQ {
 public:
  NsRequestQ();
  // Frees only the container: elements left at exit stay (the process ends).
  virtual ~NsRequestQ();
  NsRequestQ(const NsRequestQ&) = delete;
  NsRequestQ& operator=(const NsRequestQ&) = delete;

  // Takes the element.
  void Enqueue(NsDeleteRQE* element);
  // The oldest element, now the caller's; null when empty.
  NsDeleteRQE* Dequeue();
  bool Empty() const;
  std::size_t Size() const { return queue.size(); }

 private:
  std::deque<NsDeleteRQE*> queue;
};
