// The objects that follow a message while the messaging library holds it.
//
// Each pending object holds a reference on its container, so the bytes stay
// valid while the library sends them; its 32-bit application handle comes from
// a handle table (a stale handle finds nothing); it purges its message from the
// library when deleted before the final result; and the final result, carried
// by a PBPrmStatus job, ends it. A refused hand-over is traced and not tried
// again; the object ends from a job as a failed result would, so nothing
// happens inside the caller's call. A refusal does not stop the daemon: the
// library refuses when its buffers are full, which one slow or flooding peer
// can bring about, and the layer's own resends (acknowledgements,
// retransmission requests, rebroadcasts, recovery) cover a message that never
// went.
//
// Kinds: PBPendingMessage (point-to-point messages, listed per destination
// node so a crashed node's messages can be purged), PBPrmTrackingObject
// (messages nobody else follows), PBPendingType1 (one sending of a group's
// submission), PBPendingBroadcast (one multicast, pb_pending_broadcast.h).
//
// Dispatch thread only. Objects are created with new and delete themselves
// when their result arrives; an owner may delete one at any time.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/runtime/delayed_job.h"

class PBContainer;
class PBPrmStatus;
class PBGroup;

class PBBasePendingObject {
 public:
  PBBasePendingObject();
  // Forgets the handle, deletes the queued result job and any ending job.
  virtual ~PBBasePendingObject();
  PBBasePendingObject(const PBBasePendingObject&) = delete;
  PBBasePendingObject& operator=(const PBBasePendingObject&) = delete;

  virtual int IsTrackingObject() = 0;
  virtual PBContainer* Container() const = 0;
  // The final result is in (or the hand-over was given up): the object ends,
  // without purging.
  virtual void Finish() = 0;

  // The handle to pass to the library; 0 when the table is full.
  std::int32_t Handle() const { return handle; }
  // The live object of a handle, or null.
  static PBBasePendingObject* FromHandle(std::int32_t handle);
  static std::size_t LiveObjects();

  // Hands the container's message to the library for the count nodes (a
  // multicast when count > 1). On a refusal writes callName + " failed with rc
  // = ..., PrmErrno = ...(...)" at failTraceLevel and ends the object from a
  // job. Returns the library's answer.
  int HandOver(const int* nodes, int count, unsigned long flags, const char* callName,
               unsigned int failTraceLevel);
  // The same without the refusal's line and end: the caller traces and
  // deletes the object when refused.
  int HandOverOnce(const int* nodes, int count, unsigned long flags);

  PBPrmStatus* pbPrmStatus = nullptr;

 protected:
  // The library holds the message: a deletion before the final result purges it.
  bool handedOver = false;

 private:
  class EndJob;
  int attempt();

  std::int32_t handle;
  std::vector<int> destinations;
  unsigned long sendFlags = 0;
  const char* callName = "";
  EndJob* endJob = nullptr;
};

// A message that only needs its container kept alive until the final result.
class PBPrmTrackingObject : public PBBasePendingObject {
 public:
  // Takes one reference on container.
  explicit PBPrmTrackingObject(PBContainer* container);
  // Purges the message when the library may still hold it, then releases the container.
  ~PBPrmTrackingObject() override;

  int IsTrackingObject() override { return 1; }
  PBContainer* Container() const override { return pbContainer; }
  void Finish() override;
  // The final result: deletes the object without purging.
  virtual void PrmResultIs(const void* result);

  PBContainer* pbContainer;
  bool needsPurging = true;
};

// One sending of a group's submitted message to the group leader. The group's
// pbPendingType1 names the latest; an older one may still complete later.
class PBPendingType1 : public PBPrmTrackingObject {
 public:
  PBPendingType1(PBContainer* container, PBGroup* group);
  // Clears the group's link only when it names this object.
  ~PBPendingType1() override;

 private:
  std::uint64_t groupSerial;
};

// A point-to-point message to one node, listed with the node's other pending
// messages until its final result or the node's crash.
class PBPendingMessage : public PBBasePendingObject {
 public:
  // Takes one reference on container and appends the object to nodeNum's list.
  PBPendingMessage(unsigned short nodeNum, PBContainer* container);
  ~PBPendingMessage() override;

  int IsTrackingObject() override { return 0; }
  PBContainer* Container() const override { return pbContainer; }
  void Finish() override;

  // Clears the per-node lists; once, at start-up.
  static void initialize();
  // A crashed node: purges what the library still holds for it and deletes
  // every pending message to it. Always true.
  static int removeAll(unsigned short nodeNum);
  // Pending messages to the node (for status and tests).
  static int pendingFor(unsigned short nodeNum);

  PBContainer* pbContainer;
  unsigned short nodeNum;
};
