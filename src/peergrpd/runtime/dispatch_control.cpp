#include "peergrpd/runtime/dispatch_control.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <ostream>

#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/sig_children.h"
#include "peergrpd/runtime/sock_types.h"
#include "peergrpd/runtime/trace_stream.h"

DispatchControl* DispatchControl::gDispatchControl = nullptr;
bool DispatchControl::fgDispatchControlInit = false;
volatile sig_atomic_t DispatchControl::sigChildArrived = 0;
bool DispatchControl::outputGathered = false;
bool DispatchControl::forkedSinceEpoll = false;

namespace {
void noteForkInChild() { DispatchControl::NoteForkInChild(); }
}  // namespace

int DispatchControl::InitDispatchControl() {
  if (fgDispatchControlInit) {
    GS_TRACE(TRACE_WARNING) << "ERROR - already initted DispatchControl!" << endl;
    return -1;
  }
  gDispatchControl = new DispatchControl();
  SetGlobalTime();
  return 0;
}

DispatchControl::DispatchControl() : signalChildrenSet(DefaultNumberOfChildren) {
  if (fgDispatchControlInit) {
    GS_TRACE(TRACE_WARNING) << "ERROR - already initted DispatchControl!" << endl;
    empty = true;
    return;
  }
  fgDispatchControlInit = true;
  sigChildArrived = 0;
  // A child that keeps running the loop must not edit its parent's set.
  static bool atforkSet = false;
  if (!atforkSet) {
    atforkSet = true;
    pthread_atfork(nullptr, nullptr, noteForkInChild);
  }
  // The set is made on first use: a daemon that detaches (fork and closing
  // its descriptors) before it serves anything never holds a stale one.
  forkedSinceEpoll = false;
}

DispatchControl::~DispatchControl() {
  if (empty) return;
  int freed = 0;
  for (auto& slot : openDescriptors) {
    if (slot.socket) {
      GS_TRACE(TRACE_DEBUG) << "Deleting descriptor:";
      slot.socket->WriteData(_traceStream);
      ++freed;
    }
    slot.sfd = -1;
    slot.socket = nullptr;
  }
  slotOfDescriptor.clear();
  if (epollFd >= 0) ::close(epollFd);
  epollFd = -1;
  GS_TRACE(TRACE_DEBUG) << "Goodbye from DispatchControl" << endl;
  if (freed)
    GS_TRACE(TRACE_DEBUG) << "deleted " << freed << " descriptors, ranging from "
                          << lowestDescriptor << " to " << highestDescriptor << "." << endl;
  fgDispatchControlInit = false;
  if (gDispatchControl == this) gDispatchControl = nullptr;
}

namespace {
using Hook = void (*)();
std::vector<Hook>& beforeWaitHooks() {
  static std::vector<Hook> hooks;
  return hooks;
}

std::vector<Hook>& passHooks() {
  static std::vector<Hook> hooks;
  return hooks;
}

void addOnce(std::vector<Hook>& hooks, Hook hook) {
  for (Hook h : hooks)
    if (h == hook) return;
  hooks.push_back(hook);
}

void runPassHooks() {
  auto& hooks = passHooks();
  for (std::size_t i = 0; i < hooks.size(); ++i) hooks[i]();
}
}  // namespace

void DispatchControl::AddBeforeWaitHook(BeforeWaitHook hook) { addOnce(beforeWaitHooks(), hook); }

void DispatchControl::AddPassHook(PassHook hook) { addOnce(passHooks(), hook); }

void DispatchControl::RunBeforeWaitHooks() {
  if (gDispatchControl) gDispatchControl->gatheringPasses = 0;
  auto& hooks = beforeWaitHooks();
  // A hook's output may gather more for an earlier hook (a flush whose
  // results notify clients): run them again, a few times at most.
  for (int round = 0; round < 3; ++round) {
    outputGathered = false;
    for (std::size_t i = 0; i < hooks.size(); ++i) hooks[i]();
    if (!outputGathered) break;
  }
}

void DispatchControl::SetGlobalTime() {
  timeval tv {};
  MONOTONIC_GETTIMEOFDAY(&tv, nullptr);
  DelayedJob::setCurrentTime(TimeClass(tv));
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "Setting global time to:[" << static_cast<long>(tv.tv_sec) << "/"
                          << static_cast<long>(tv.tv_usec) << "]" << endl;
}

int DispatchControl::findSlot(int fd) const {
  if (fd < 0 || fd >= static_cast<int>(slotOfDescriptor.size())) return -1;
  return slotOfDescriptor[fd];
}

void DispatchControl::NoteForkInChild() { forkedSinceEpoll = true; }

bool DispatchControl::ensureEpoll() {
  if (epollFd >= 0 && !forkedSinceEpoll) return true;
  if (forkedSinceEpoll) {
    // The inherited number is left alone: a detaching child may have closed
    // it, and then it names another file now. Open, it only keeps the
    // parent's set alive until exec.
    epollFd = -1;
  }
  rebuildEpoll(nullptr);
  return epollFd >= 0;
}

void DispatchControl::rebuildEpoll(const char* why) {
  if (epollFd >= 0) ::close(epollFd);
  forkedSinceEpoll = false;
  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    int err = errno;
    GS_TRACE(TRACE_ERROR) << "ERROR: cannot make the dispatch loop's epoll set: (" << err << ") "
                          << std::strerror(err) << endl;
    ha_assert("!\"Cannot make the dispatch loop's epoll set\"", __FILE__, __LINE__,
              HA_BUILD_STAMP, nullptr);
  }
  if (why) {
    ++epollRebuilds;
    GS_TRACE(TRACE_WEIRD) << "WEIRD: dispatch loop's epoll set made anew: " << why << endl;
  }
  for (int i = 0; i <= highestSlotUsed && i < SlotCount(); ++i) {
    if (openDescriptors[i].sfd < 0) continue;
    if (!epollAdd(i))
      GS_TRACE(TRACE_WEIRD) << "WEIRD: served descriptor " << openDescriptors[i].sfd
                            << " cannot be watched again; it gets no events." << endl;
  }
}

namespace {
std::uint64_t eventData(int fd, std::uint32_t serial) {
  return (static_cast<std::uint64_t>(serial) << 32) | static_cast<std::uint32_t>(fd);
}
}  // namespace

bool DispatchControl::epollAdd(int slot) {
  const sockArray& s = openDescriptors[slot];
  epoll_event ev {};
  ev.events = EPOLLIN | (s.wantsWrite ? EPOLLOUT : 0u);
  ev.data.u64 = eventData(s.sfd, s.serial);
  if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, s.sfd, &ev) == 0) return true;
  // The same open file is in the set already under this number (an object
  // replaced without withdrawing): take the registration over.
  if (errno == EEXIST) return ::epoll_ctl(epollFd, EPOLL_CTL_MOD, s.sfd, &ev) == 0;
  return false;
}

bool DispatchControl::epollModify(int slot) {
  const sockArray& s = openDescriptors[slot];
  epoll_event ev {};
  ev.events = EPOLLIN | (s.wantsWrite ? EPOLLOUT : 0u);
  ev.data.u64 = eventData(s.sfd, s.serial);
  return ::epoll_ctl(epollFd, EPOLL_CTL_MOD, s.sfd, &ev) == 0;
}

int DispatchControl::eventSlot(const epoll_event& ev) const {
  int fd = static_cast<int>(static_cast<std::uint32_t>(ev.data.u64));
  int slot = findSlot(fd);
  if (slot < 0 || openDescriptors[slot].serial != static_cast<std::uint32_t>(ev.data.u64 >> 32))
    return -1;
  return slot;
}

bool DispatchControl::staleEventsIn(int hits) const {
  for (int i = 0; i < hits; ++i)
    if (eventSlot(events[i]) < 0) return true;
  return false;
}

int DispatchControl::waitForEvents(const timeval* limit) {
  if (!ensureEpoll()) return -1;
  timespec ts {};
  if (limit) {
    ts.tv_sec = limit->tv_sec;
    ts.tv_nsec = static_cast<long>(limit->tv_usec) * 1000;
  }
  static bool noPwait2 = false;
  int n = -1;
  if (!noPwait2) {
    n = ::epoll_pwait2(epollFd, events, kMaxEventsPerWait, &ts, nullptr);
    if (n < 0 && errno == ENOSYS) noPwait2 = true;
  }
  if (noPwait2) {
    // Milliseconds, rounded up so that the job the limit is for is due.
    long long ms = static_cast<long long>(ts.tv_sec) * 1000 + (ts.tv_nsec + 999999) / 1000000;
    if (ms > INT_MAX) ms = INT_MAX;
    n = ::epoll_wait(epollFd, events, kMaxEventsPerWait, static_cast<int>(ms));
  }
  if (n > 0 && staleEventsIn(n)) {
    // Before any handler ran, an event that matches no registration comes
    // from one the kernel kept: a descriptor closed while served whose file
    // is still open elsewhere. Only a new set is rid of it; level-triggered,
    // it would otherwise end every wait at once.
    rebuildEpoll("an event came for a descriptor that is no longer served");
  }
  return n;
}

bool DispatchControl::IsRegistered(const CohortTSocket* socket) {
  DispatchControl* d = gDispatchControl;
  if (!d || !socket || socket->socketFd < 0) return false;
  int i = d->findSlot(socket->socketFd);
  return i >= 0 && d->openDescriptors[i].socket == socket;
}

bool DispatchControl::RegisterDescriptor(CohortTSocket* socket) {
  if (!gDispatchControl) {
    GS_TRACE(TRACE_ERROR) << "ERROR: no DispatchControl to register descriptor "
                          << socket->socketFd << " with." << endl;
    return false;
  }
  return gDispatchControl->registerDescriptor(socket);
}

void DispatchControl::DeregisterDescriptor(CohortTSocket* socket) {
  if (gDispatchControl) gDispatchControl->deregisterDescriptor(socket);
}

bool DispatchControl::RegisterDescriptorForWrite(CohortTSocket* socket) {
  if (!gDispatchControl) return false;
  return gDispatchControl->registerDescriptorForWrite(socket);
}

void DispatchControl::DeregisterDescriptorForWrite(CohortTSocket* socket) {
  if (gDispatchControl) gDispatchControl->deregisterDescriptorForWrite(socket);
}

bool DispatchControl::registerDescriptor(CohortTSocket* socket) {
  int fd = socket->socketFd;
  if (fd < 0 || fd > kMaxServedDescriptor) {
    GS_TRACE(TRACE_ERROR) << "ERROR: descriptor [" << fd << "] is outside 0 to "
                          << kMaxServedDescriptor << " that the dispatch loop serves; not served."
                          << endl;
    return false;
  }
  if (!ensureEpoll()) return false;
  int slot = findSlot(fd);
  bool reused = slot >= 0;
  if (reused) {
    if (TRACEABLE(TRACE_DEBUG))
      GS_TRACE(TRACE_DEBUG) << "Overwriting descriptor in position " << fd << endl;
    CohortTSocket* stale = openDescriptors[slot].socket;
    if (stale && stale != socket && stale->registeredForWrite) {
      // The old owner's write interest must not fire on the new owner.
      deregisterDescriptorForWrite(stale);
      stale->registeredForWrite = false;
    }
    if (openDescriptors[slot].wantsWrite) {
      // Registering anew starts without write interest.
      openDescriptors[slot].wantsWrite = false;
      --numberWriteDescriptors;
      if (stale) stale->registeredForWrite = false;
    }
  } else {
    for (std::size_t i = 0; i < openDescriptors.size(); ++i) {
      if (openDescriptors[i].sfd < 0) {
        slot = static_cast<int>(i);
        break;
      }
    }
    if (slot < 0) {
      std::size_t old = openDescriptors.size();
      openDescriptors.resize(old + kSlotsPerGrowth);
      slot = static_cast<int>(old);
    }
  }
  sockArray& entry = openDescriptors[slot];
  CohortTSocket* previous = entry.socket;
  std::uint32_t previousSerial = entry.serial;
  entry.sfd = fd;
  entry.socket = socket;
  entry.serial = ++nextSerial;
  entry.wantsWrite = false;
  if (!epollAdd(slot)) {
    int err = errno;
    GS_TRACE(TRACE_ERROR) << "ERROR: descriptor [" << fd << "] cannot be watched: (" << err << ") "
                          << std::strerror(err) << "; not served." << endl;
    if (reused) {
      // The old registration stays as it was.
      entry.socket = previous;
      entry.serial = previousSerial;
    } else {
      entry.sfd = -1;
      entry.socket = nullptr;
    }
    return false;
  }
  if (fd >= static_cast<int>(slotOfDescriptor.size())) {
    int size = fd < 32 ? 64 : 2 * (fd + 1);
    if (size > kMaxServedDescriptor + 1) size = kMaxServedDescriptor + 1;
    slotOfDescriptor.resize(static_cast<std::size_t>(size), -1);
  }
  slotOfDescriptor[fd] = slot;
  if (slot > highestSlotUsed) highestSlotUsed = slot;
  // A descriptor registered again in its own slot is counted once: counted
  // twice, the served count would exceed the descriptors served, and the
  // loop's "descriptors:" figure and the slot table's size would go wrong.
  if (!reused) {
    if (numberDescriptors == 0) {
      highestDescriptor = fd;
      lowestDescriptor = fd;
    } else {
      if (fd > highestDescriptor) highestDescriptor = fd;
      if (fd < lowestDescriptor) lowestDescriptor = fd;
    }
    ++numberDescriptors;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Registered descriptor " << fd << "[";
    socket->WriteData(_traceStream);
    _traceStream << TraceLevel(TRACE_DEBUG) << "]" << endl;
  }
  return true;
}

void DispatchControl::rescanBounds() {
  bool any = false;
  int hi = 0, lo = 0;
  for (int i = 0; i <= highestSlotUsed && i < SlotCount(); ++i) {
    int fd = openDescriptors[i].sfd;
    if (fd < 0) continue;
    if (!any || fd > hi) hi = fd;
    if (!any || fd < lo) lo = fd;
    any = true;
  }
  highestDescriptor = any ? hi : 0;
  lowestDescriptor = any ? lo : SlotCount();
}

void DispatchControl::deregisterDescriptor(CohortTSocket* socket) {
  int fd = socket->socketFd;
  int slot = findSlot(fd);
  // Only the object that holds the slot may free it: a stale object on a
  // reused descriptor number must not take the new owner out of the loop.
  if (slot < 0 || openDescriptors[slot].socket != socket) {
    if (TRACEABLE(TRACE_DEBUG))
      GS_TRACE(TRACE_DEBUG) << "Deregistering null descriptor in position " << fd << endl;
    return;
  }
  sockArray& entry = openDescriptors[slot];
  if (entry.wantsWrite) --numberWriteDescriptors;
  entry.sfd = -1;
  entry.socket = nullptr;
  entry.serial = 0;
  entry.wantsWrite = false;
  slotOfDescriptor[fd] = -1;
  // A descriptor closed already has left the set by itself (or, when its file
  // is open elsewhere, is dropped at the first event it brings).
  if (ensureEpoll()) ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
  --numberDescriptors;
  if (numberDescriptors <= 0) {
    numberDescriptors = 0;
    highestDescriptor = 0;
    lowestDescriptor = SlotCount();
  } else if (fd == highestDescriptor || fd == lowestDescriptor) {
    rescanBounds();
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Deregistered descriptor " << fd << "[";
    socket->WriteData(_traceStream);
    _traceStream << TraceLevel(TRACE_DEBUG) << "]" << endl;
  }
}

bool DispatchControl::registerDescriptorForWrite(CohortTSocket* socket) {
  int fd = socket->socketFd;
  if (fd < 0) {
    GS_TRACE(TRACE_WARNING) << "ERROR: trying to register write descriptor out of range!  Given: "
                            << fd << " valid range is 0 to " << SlotCount() << "\n";
    socket->WriteData(_traceStream);
    ha_assert("!\"Trying to register write socket descriptor out of range!\"", __FILE__, __LINE__,
              HA_BUILD_STAMP, nullptr);
  }
  if (fd > kMaxServedDescriptor) {
    GS_TRACE(TRACE_ERROR) << "ERROR: write descriptor [" << fd << "] is beyond the limit the "
                          << "dispatch loop serves; not served." << endl;
    return false;
  }
  int slot = findSlot(fd);
  if (slot < 0 || openDescriptors[slot].socket != socket) {
    // Not served for input, or the number belongs to another object now.
    if (TRACEABLE(TRACE_DEBUG))
      GS_TRACE(TRACE_DEBUG) << "Write interest refused for descriptor " << fd
                            << " that this object does not hold." << endl;
    return false;
  }
  sockArray& entry = openDescriptors[slot];
  if (!entry.wantsWrite) {
    entry.wantsWrite = true;
    if (!ensureEpoll() || !epollModify(slot)) {
      int err = errno;
      entry.wantsWrite = false;
      GS_TRACE(TRACE_ERROR) << "ERROR: write interest on descriptor [" << fd
                            << "] cannot be set: (" << err << ") " << std::strerror(err) << endl;
      return false;
    }
    ++numberWriteDescriptors;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Registered write descriptor " << fd << "[";
    socket->WriteData(_traceStream);
    _traceStream << TraceLevel(TRACE_DEBUG) << "]" << endl;
  }
  return true;
}

void DispatchControl::deregisterDescriptorForWrite(CohortTSocket* socket) {
  int fd = socket->socketFd;
  int slot = findSlot(fd);
  // Leave the interest alone when another object now serves this number.
  if (slot < 0 || openDescriptors[slot].socket != socket || !openDescriptors[slot].wantsWrite)
    return;
  openDescriptors[slot].wantsWrite = false;
  --numberWriteDescriptors;
  if (ensureEpoll()) epollModify(slot);
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Deregistered write descriptor " << fd << "[";
    socket->WriteData(_traceStream);
    _traceStream << TraceLevel(TRACE_DEBUG) << "]" << endl;
  }
}

void DispatchControl::SigChildArrived() { sigChildArrived = 1; }

void DispatchControl::SaveInstanceInSigChildrenSet(TSigChildren* child) {
  HA_ASSERT(gDispatchControl != nullptr);
  gDispatchControl->signalChildrenSet.Add(child);
}

void DispatchControl::RemoveInstanceFromSigChildrenSet(TSigChildren* child) {
  if (!gDispatchControl) return;
  SigChildrenSet& set = gDispatchControl->signalChildrenSet;
  // A second record for the same pid was never added; its end must not take
  // the registered one out.
  TSigChildren* registered = set.Locate(child->GetPid());
  if (registered && registered != child) return;
  set.Delete(child);
}

bool DispatchControl::RunOnePass(unsigned long defaultWaitSecs) {
  SetGlobalTime();
  const bool tracing = TRACEABLE(TRACE_DEBUG);
  if (tracing) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
    DelayedJob::dumpQueue();
  }
  DelayedJob::dispatchAll();
  runPassHooks();
  if (outputGathered && gatheringPasses < kMaxGatheringPasses) {
    // Serve what is ready already before the gathered output goes out.
    int ready = waitForEvents(nullptr);
    if (ready > 0) {
      ++gatheringPasses;
      SetGlobalTime();  // the due jobs may have taken a while
      HandleInput(ready);
      if (sigChildArrived) DrainChildStatus();
      return RuntimeStopCondition() != EStopRequest::kNone;
    }
  }
  if (outputGathered) RunBeforeWaitHooks();
  timeval timeout {};
  TimeClass limit = DelayedJob::nextEvent(defaultWaitSecs, 0, &timeout);
  lastTimeLimit = timeout;
  // The wait is an epoll set now; its trace lines keep the texts
  // administrators search the logs for.
  if (tracing) {
    GS_TRACE(TRACE_DEBUG) << "Entering select() descriptors:[totnum/highest:" << numberDescriptors
                          << "/" << highestDescriptor << "]Time limit is: " << limit << endl;
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
    DelayedJob::dumpQueue();
  }
  int rc = waitForEvents(&timeout);
  int err = errno;
  if (tracing) GS_TRACE(TRACE_DEBUG) << "Returned from select, rc: " << rc << endl;
  if (rc < 0) {
    if (err == EINTR) {
      if (tracing) GS_TRACE(TRACE_DEBUG) << "Got EINTR during the select." << endl;
    } else {
      GS_TRACE(TRACE_WEIRD) << "WEIRD: Back after interrupted select, Sock Error  == "
                            << static_cast<int>(map_error(err)) << endl;
    }
  } else if (rc == 0) {
    SetGlobalTime();
    DelayedJob::dispatchAll();
    runPassHooks();
  } else {
    SetGlobalTime();
    HandleInput(rc);
  }
  if (sigChildArrived) DrainChildStatus();
  return RuntimeStopCondition() != EStopRequest::kNone;
}

void DispatchControl::Dispatcher() {
  while (!RunOnePass(kDefaultWaitSecs)) {
  }
  exitOnStop(static_cast<int>(RuntimeStopCondition()));
}

void DispatchControl::exitOnStop(int stopKind) {
  const char* kind = "Unknown type";
  int code = kExitOnOPCTLStopUnknownType;
  switch (static_cast<EStopRequest>(stopKind)) {
    case EStopRequest::kNormal:
      kind = "Normal";
      code = kExitOnOPCTLStopNormal;
      break;
    case EStopRequest::kForced:
      kind = "FORCED";
      code = kExitOnOPCTLStopForced;
      break;
    case EStopRequest::kCancel:
      kind = "CANCEL";
      code = kExitOnOPCTLStopCancel;
      break;
    default:
      break;
  }
  _traceStream << HA_POS << TraceLevel(TRACE_WARNING);
  if (code != kExitOnOPCTLStopUnknownType) _traceStream << TraceLabel(TraceLabel::kNoLabel);
  _traceStream << "Exiting for STOP " << kind << " request from OPCTL." << endl;
  RuntimeMakeMarkFileToDie();
  RuntimeExitTheDaemon(code);
}

void DispatchControl::HandleInput(int hits) {
  if (hits <= 0) return;
  if (hits > kMaxEventsPerWait) hits = kMaxEventsPerWait;
  const bool tracing = TRACEABLE(TRACE_DEBUG);
  // Events no handler took: their object was withdrawn, deleted or replaced
  // earlier in the pass, or lost the interest the event was for.
  bool claimed[kMaxEventsPerWait] = {};
  // Each event is checked against its slot right before the call: a handler
  // may have withdrawn, deleted or replaced any object of this pass.
  if (numberWriteDescriptors > 0) {
    for (int i = 0; i < hits; ++i) {
      if (!(events[i].events & (EPOLLOUT | EPOLLERR))) continue;
      int slot = eventSlot(events[i]);
      if (slot < 0 || !openDescriptors[slot].wantsWrite) continue;
      CohortTSocket* s = openDescriptors[slot].socket;
      if (tracing) {
        GS_TRACE(TRACE_DEBUG) << "Output ready to go on descriptor: ";
        s->WriteData(_traceStream);
      }
      claimed[i] = true;
      s->HandleOutput();
      RuntimeServeSignals();
    }
  }
  for (int i = 0; i < hits; ++i) {
    if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
    int slot = eventSlot(events[i]);
    if (slot < 0) continue;
    CohortTSocket* s = openDescriptors[slot].socket;
    if (tracing) {
      GS_TRACE(TRACE_DEBUG) << "Input on descriptor: ";
      s->WriteData(_traceStream);
    }
    claimed[i] = true;
    s->HandleInput();
    RuntimeServeSignals();
  }
  int served = 0;
  for (int i = 0; i < hits; ++i)
    if (claimed[i]) ++served;
  if (served < hits)
    GS_TRACE(TRACE_WARNING) << "WARNING: Dealing with descriptor input.  We have " << numberDescriptors
                            << " open descriptors." << "select() hits " << served << " among valid "
                            << hits << ". This will be ignored." << endl;
}

void DispatchControl::DrainChildStatus() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid == 0) {
      sigChildArrived = 0;
      return;
    }
    if (pid < 0) {
      int err = errno;
      GS_TRACE(TRACE_FYI) << "Error [(" << err << ")(" << std::strerror(err)
                          << ")] from waitpid." << endl;
      sigChildArrived = 0;
      return;
    }
    // A child killed by a signal has no exit code of its own; report it as
    // the shell does (128 + signal) so it can never read as success.
    int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : (status >> 8) & 0xFF;
    TSigChildren* watcher = signalChildrenSet.Locate(pid);
    if (watcher) {
      GS_TRACE(TRACE_FYI) << "Calling TSigChildren [" << *watcher << "] for pid ["
                          << static_cast<long>(pid) << "] with status [" << code << "]" << endl;
      watcher->HandleStatus(code, nullptr);
      delete watcher;
    } else {
      GS_TRACE(TRACE_FYI) << "No TSigChildren for pid [" << static_cast<long>(pid)
                          << "] with status [" << code << "]" << endl;
    }
  }
}

TraceStream& DispatchControl::WriteData(TraceStream& ts) {
  ts << "Summary information for the DispatchControl object.\n";
  if (gDispatchControl) {
    ts << " Number of descriptors/highest/lowest:[" << numberDescriptors << "/"
       << highestDescriptor << "/" << lowestDescriptor << "]\n"
       << "Descriptors:[";
    for (int i = 0; i < SlotCount(); ++i) {
      if (!openDescriptors[i].socket) continue;
      ts << "\n" << i << ":";
      openDescriptors[i].socket->WriteData(ts);
    }
    ts << "]{end descriptors}";
  } else {
    ts << "Ojbect UNINITIALIZED.";
  }
  return ts << endl;
}

TraceStream& DispatchControl::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  TraceLevel saved;
  ts >> saved;
  ts << level;
  WriteData(ts);
  ts << saved;
  return ts;
}

TraceStream& operator<<(TraceStream& ts, DispatchControl& d) { return d.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, DispatchControl& d) {
  _traceStream << HA_POS;
  d.WriteData(_traceStream);
  return os;
}
