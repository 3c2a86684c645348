// The daemon's only main loop.
//
// One thread does everything here: each pass sets the daemon-wide current
// time, runs the due timer jobs, waits on every served descriptor (with the
// time to the next job as the limit), serves writable descriptors before
// readable ones, reaps ended children, and ends the daemon once the subsystem
// controller has asked it to stop.
//
// The wait is one level-triggered epoll set owned by the loop: registration
// and changes of write interest edit the set, and a wait returns only the
// ready descriptors, so a pass costs what is ready, not what is served. Every
// registration carries a serial number in its events; an event is delivered
// only while its descriptor's slot still holds that registration, so an
// object withdrawn, deleted or replaced earlier in the same pass is never
// called for it.
//
// Exactly one instance exists, made by InitDispatchControl(). Everything is
// called on the dispatch thread, except SigChildArrived(), which the SIGCHLD
// handler may call at any moment.
#pragma once

#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "peergrpd/runtime/sig_children_set.h"
#include "peergrpd/runtime/trace_level.h"

class CohortTSocket;
class TraceStream;
class TSigChildren;

class DispatchControl {
 public:
  // Highest descriptor number the loop serves. epoll itself has no such
  // limit; the bound stays because the client layer reckons its admission
  // with it and the descriptor-to-slot table stays small.
  static constexpr int kMaxServedDescriptor = FD_SETSIZE - 1;
  // Events taken per wait. More ready descriptors are served by the next
  // passes (a level-triggered set hands out the rest in turn).
  static constexpr int kMaxEventsPerWait = 128;
  // Table growth step, and the wait with no job queued (seconds).
  static constexpr int kSlotsPerGrowth = 32;
  static constexpr unsigned long kDefaultWaitSecs = 600;
  static constexpr int DefaultNumberOfChildren = 16;

  struct sockArray {
    int sfd = -1;
    CohortTSocket* socket = nullptr;
    // The registration's serial, carried by its events.
    std::uint32_t serial = 0;
    bool wantsWrite = false;
  };

  // Makes the instance and sets the current time; returns 0, or -1 (traced)
  // when one exists already.
  static int InitDispatchControl();
  static DispatchControl* gDispatchControl;

  DispatchControl();
  // Frees the table without deleting the sockets. Not used while the daemon runs.
  virtual ~DispatchControl();
  DispatchControl(const DispatchControl&) = delete;
  DispatchControl& operator=(const DispatchControl&) = delete;

  // Reads the daemon's clock into the timer jobs' current time.
  static void SetGlobalTime();

  // Run before the loop waits (after the due jobs, and when the daemon
  // exits through RuntimeExitTheDaemon): upper layers write out there what
  // passes gathered, such as clients' notifications. One that gathered says so
  // with NoteOutputGathered(); the loop then first serves what is ready
  // already, up to kMaxGatheringPasses passes, so that output of many
  // events goes out together, and runs the hooks when nothing is ready or
  // that many passes are done. Hooks are never removed.
  using BeforeWaitHook = void (*)();
  static constexpr int kMaxGatheringPasses = 16;
  static void AddBeforeWaitHook(BeforeWaitHook hook);
  static void RunBeforeWaitHooks();
  static void NoteOutputGathered() { outputGathered = true; }

  // Run in every pass once its due jobs have run, before the loop looks for
  // input again: what the last input and the jobs it started made goes out
  // together, without waiting for the gathering passes. Never removed.
  using PassHook = void (*)();
  static void AddPassHook(PassHook hook);

  // Registration, called by CohortTSocket. A descriptor beyond
  // kMaxServedDescriptor, or one epoll cannot watch, is refused with an error
  // line (false). Write interest belongs to the object holding the
  // descriptor's slot: asking for it from any other object is refused, and
  // withdrawing it twice is harmless.
  static bool RegisterDescriptor(CohortTSocket* socket);
  static void DeregisterDescriptor(CohortTSocket* socket);
  static bool RegisterDescriptorForWrite(CohortTSocket* socket);
  static void DeregisterDescriptorForWrite(CohortTSocket* socket);
  static bool IsRegistered(const CohortTSocket* socket);

  // The loop; never returns (ends the process through the orderly exit).
  [[noreturn]] void Dispatcher();
  // One pass of the loop; returns true when a stop was requested. Lets a
  // caller (and the tests) drive the loop pass by pass.
  bool RunOnePass(unsigned long defaultWaitSecs = kDefaultWaitSecs);
  // Serves the first hits events of the last wait: write readiness of every
  // descriptor first, then input.
  void HandleInput(int hits);
  // Reaps every ended child and hands its exit code to its record.
  void DrainChildStatus();
  // Async-signal-safe: marks that children have ended.
  static void SigChildArrived();
  // Called in a forked child (registered with pthread_atfork): the next use
  // of the loop makes the child its own epoll set.
  static void NoteForkInChild();

  static void SaveInstanceInSigChildrenSet(TSigChildren* child);
  static void RemoveInstanceFromSigChildrenSet(TSigChildren* child);
  SigChildrenSet& ChildrenSet() { return signalChildrenSet; }

  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);

  // Read-only views for status and tests.
  int HighestDescriptor() const { return highestDescriptor; }
  int LowestDescriptor() const { return lowestDescriptor; }
  int NumberDescriptors() const { return numberDescriptors; }
  int NumberWriteDescriptors() const { return numberWriteDescriptors; }
  int SlotCount() const { return static_cast<int>(openDescriptors.size()); }
  // The time limit of the last wait.
  const timeval& LastTimeLimit() const { return lastTimeLimit; }
  // Times the epoll set was made anew to drop a registration the kernel kept
  // for a descriptor closed while still served.
  int EpollRebuilds() const { return epollRebuilds; }

 private:
  bool registerDescriptor(CohortTSocket* socket);
  void deregisterDescriptor(CohortTSocket* socket);
  bool registerDescriptorForWrite(CohortTSocket* socket);
  void deregisterDescriptorForWrite(CohortTSocket* socket);
  int findSlot(int fd) const;
  void rescanBounds();
  [[noreturn]] void exitOnStop(int stopKind);
  // The epoll set: made on first use and again in a forked child.
  bool ensureEpoll();
  void rebuildEpoll(const char* why);
  bool epollAdd(int slot);
  bool epollModify(int slot);
  int waitForEvents(const timeval* limit);
  // The slot an event belongs to, or -1 when its registration is gone.
  int eventSlot(const epoll_event& ev) const;
  bool staleEventsIn(int hits) const;

  int highestDescriptor = 0;
  int lowestDescriptor = 0;
  int numberDescriptors = 0;
  int numberWriteDescriptors = 0;
  int highestSlotUsed = 0;
  std::vector<sockArray> openDescriptors;
  // Slot of each descriptor number, -1 for none.
  std::vector<int> slotOfDescriptor;
  int epollFd = -1;
  std::uint32_t nextSerial = 0;
  int epollRebuilds = 0;
  epoll_event events[kMaxEventsPerWait] {};
  SigChildrenSet signalChildrenSet;
  bool empty = false;
  timeval lastTimeLimit {};
  // Passes served since output was gathered.
  int gatheringPasses = 0;
  static bool outputGathered;

  static volatile sig_atomic_t sigChildArrived;
  // Set in a forked child: the inherited epoll set is the parent's.
  static bool forkedSinceEpoll;
  static bool fgDispatchControlInit;
};

TraceStream& operator<<(TraceStream& ts, DispatchControl& d);
// Writes the summary into the trace stream, not into os.
std::ostream& operator<<(std::ostream& os, DispatchControl& d);
