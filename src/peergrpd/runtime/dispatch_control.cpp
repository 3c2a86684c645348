#include "peergrpd/runtime/dispatch_control.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/sig_children.h"
#include "peergrpd/runtime/sock_select.h"
#include "peergrpd/runtime/sock_types.h"
#include "peergrpd/runtime/trace_stream.h"

DispatchControl* DispatchControl::gDispatchControl = nullptr;
bool DispatchControl::fgDispatchControlInit = false;
volatile sig_atomic_t DispatchControl::sigChildArrived = 0;
bool DispatchControl::outputGathered = false;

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
  FD_ZERO(&socketsForSelect);
  FD_ZERO(&socketSelectMask);
  FD_ZERO(&socketsForWrite);
  FD_ZERO(&socketWriteMask);
  FD_ZERO(&socketsForExcept);
  FD_ZERO(&socketExceptMask);
  if (fgDispatchControlInit) {
    GS_TRACE(TRACE_WARNING) << "ERROR - already initted DispatchControl!" << endl;
    empty = true;
    return;
  }
  fgDispatchControlInit = true;
  sigChildArrived = 0;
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
  GS_TRACE(TRACE_DEBUG) << "Goodbye from DispatchControl" << endl;
  if (freed)
    GS_TRACE(TRACE_DEBUG) << "deleted " << freed << " descriptors, ranging from "
                          << lowestDescriptor << " to " << highestDescriptor << "." << endl;
  fgDispatchControlInit = false;
  if (gDispatchControl == this) gDispatchControl = nullptr;
}

namespace {
std::vector<DispatchControl::BeforeWaitHook>& beforeWaitHooks() {
  static std::vector<DispatchControl::BeforeWaitHook> hooks;
  return hooks;
}
}  // namespace

void DispatchControl::AddBeforeWaitHook(BeforeWaitHook hook) {
  auto& hooks = beforeWaitHooks();
  for (BeforeWaitHook h : hooks)
    if (h == hook) return;
  hooks.push_back(hook);
}

namespace {
std::vector<DispatchControl::PassHook>& passHooks() {
  static std::vector<DispatchControl::PassHook> hooks;
  return hooks;
}

void runPassHooks() {
  auto& hooks = passHooks();
  for (std::size_t i = 0; i < hooks.size(); ++i) hooks[i]();
}
}  // namespace

void DispatchControl::AddPassHook(PassHook hook) {
  auto& hooks = passHooks();
  for (PassHook h : hooks)
    if (h == hook) return;
  hooks.push_back(hook);
}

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
  GS_TRACE(TRACE_DEBUG) << "Setting global time to:[" << static_cast<long>(tv.tv_sec) << "/"
                        << static_cast<long>(tv.tv_usec) << "]" << endl;
}

int DispatchControl::findSlot(int fd) const {
  for (std::size_t i = 0; i < openDescriptors.size(); ++i)
    if (openDescriptors[i].sfd == fd) return static_cast<int>(i);
  return -1;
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
                          << kMaxServedDescriptor << " that select() can watch; not served."
                          << endl;
    return false;
  }
  int slot = findSlot(fd);
  bool reused = slot >= 0;
  if (reused) {
    GS_TRACE(TRACE_DEBUG) << "Overwriting descriptor in position " << fd << endl;
    CohortTSocket* stale = openDescriptors[slot].socket;
    if (stale && stale != socket && stale->registeredForWrite) {
      // The old owner's write interest must not fire on the new owner.
      deregisterDescriptorForWrite(stale);
      stale->registeredForWrite = false;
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
  openDescriptors[slot].sfd = fd;
  openDescriptors[slot].socket = socket;
  FD_SET(fd, &socketsForSelect);
  if (slot > highestSlotUsed) highestSlotUsed = slot;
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
  int slot = fd < 0 ? -1 : findSlot(fd);
  // Only the object that holds the slot may free it: a stale object on a
  // reused descriptor number must not take the new owner out of the loop.
  if (slot < 0 || openDescriptors[slot].socket != socket) {
    GS_TRACE(TRACE_DEBUG) << "Deregistering null descriptor in position " << fd << endl;
    return;
  }
  openDescriptors[slot].sfd = -1;
  openDescriptors[slot].socket = nullptr;
  FD_CLR(fd, &socketsForSelect);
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
    GS_TRACE(TRACE_ERROR) << "ERROR: write descriptor [" << fd << "] is beyond the select() limit; "
                          << "not served." << endl;
    return false;
  }
  FD_SET(fd, &socketsForWrite);
  ++numberWriteDescriptors;
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Registered write descriptor " << fd << "[";
    socket->WriteData(_traceStream);
    _traceStream << TraceLevel(TRACE_DEBUG) << "]" << endl;
  }
  return true;
}

void DispatchControl::deregisterDescriptorForWrite(CohortTSocket* socket) {
  int fd = socket->socketFd;
  if (fd < 0 || fd > kMaxServedDescriptor) return;
  int slot = findSlot(fd);
  // Leave the bit alone when another object now serves this descriptor number.
  if (slot < 0 || openDescriptors[slot].socket == socket) FD_CLR(fd, &socketsForWrite);
  if (numberWriteDescriptors > 0) --numberWriteDescriptors;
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
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
    DelayedJob::dumpQueue();
  }
  DelayedJob::dispatchAll();
  runPassHooks();
  if (outputGathered && gatheringPasses < kMaxGatheringPasses) {
    // Serve what is ready already before the gathered output goes out.
    socketSelectMask = socketsForSelect;
    socketWriteMask = socketsForWrite;
    socketExceptMask = socketsForExcept;
    timeval zero {};
    int ready = SockSelect::sockselect(highestDescriptor + 1, &socketSelectMask, &socketWriteMask,
                                       &socketExceptMask, &zero);
    if (ready > 0) {
      ++gatheringPasses;
      SetGlobalTime();
      HandleInput(ready);
      if (sigChildArrived) DrainChildStatus();
      return RuntimeStopCondition() != EStopRequest::kNone;
    }
  }
  if (outputGathered) RunBeforeWaitHooks();
  timeval timeout {};
  TimeClass limit = DelayedJob::nextEvent(defaultWaitSecs, 0, &timeout);
  lastTimeLimit = timeout;
  socketSelectMask = socketsForSelect;
  socketWriteMask = socketsForWrite;
  socketExceptMask = socketsForExcept;
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Entering select() descriptors:[totnum/highest:" << numberDescriptors
                          << "/" << highestDescriptor << "]Time limit is: " << limit << endl;
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
    DelayedJob::dumpQueue();
  }
  int rc = SockSelect::sockselect(highestDescriptor + 1, &socketSelectMask, &socketWriteMask,
                                  &socketExceptMask, &timeout);
  GS_TRACE(TRACE_DEBUG) << "Returned from select, rc: " << rc << endl;
  if (rc < 0) {
    int err = SockSelect::Error(0);
    if (err == SOCK_ERROR_INTERRUPT) {
      GS_TRACE(TRACE_DEBUG) << "Got EINTR during the select." << endl;
    } else {
      GS_TRACE(TRACE_WEIRD) << "WEIRD: Back after interrupted select, Sock Error  == " << err
                            << endl;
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
  if (hits == 0) return;
  int remaining = hits;
  if (numberWriteDescriptors > 0) {
    for (int i = 0; i < SlotCount() && remaining > 0; ++i) {
      int fd = openDescriptors[i].sfd;
      if (fd < 0 || !FD_ISSET(fd, &socketWriteMask)) continue;
      CohortTSocket* s = openDescriptors[i].socket;
      if (TRACEABLE(TRACE_DEBUG)) {
        GS_TRACE(TRACE_DEBUG) << "Output ready to go on descriptor: ";
        s->WriteData(_traceStream);
      }
      FD_CLR(fd, &socketWriteMask);
      --remaining;
      s->HandleOutput();
    }
  }
  for (int i = 0; i < SlotCount() && remaining > 0; ++i) {
    int fd = openDescriptors[i].sfd;
    if (fd < 0 || !FD_ISSET(fd, &socketSelectMask)) continue;
    CohortTSocket* s = openDescriptors[i].socket;
    if (TRACEABLE(TRACE_DEBUG)) {
      GS_TRACE(TRACE_DEBUG) << "Input on descriptor: ";
      s->WriteData(_traceStream);
    }
    FD_CLR(fd, &socketSelectMask);
    --remaining;
    s->HandleInput();
  }
  for (int i = 0; i < SlotCount() && remaining > 0; ++i) {
    int fd = openDescriptors[i].sfd;
    if (fd < 0 || !FD_ISSET(fd, &socketExceptMask)) continue;
    GS_TRACE(TRACE_DEBUG) << "Exception on descriptor: " << fd << endl;
    FD_CLR(fd, &socketExceptMask);
    --remaining;
  }
  if (remaining > 0) {
    GS_TRACE(TRACE_WARNING) << "WARNING: Dealing with descriptor input.  We have "
                            << numberDescriptors << " open descriptors."
                            << "select() hits " << (hits - remaining) << " among valid " << hits
                            << ". This will be ignored." << endl;
  }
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
