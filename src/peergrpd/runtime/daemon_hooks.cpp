#include "peergrpd/runtime/daemon_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "peergrpd/runtime/dispatch_control.h"

namespace {
DaemonHooks gHooks;
}

void SetDaemonHooks(const DaemonHooks& hooks) { gHooks = hooks; }
const DaemonHooks& GetDaemonHooks() { return gHooks; }

void RuntimeMakeMarkFileToDie() {
  if (gHooks.makeMarkFileToDie) gHooks.makeMarkFileToDie();
}

void RuntimeExitTheDaemon(int code) {
  // What the loop gathered for clients still goes out.
  DispatchControl::RunBeforeWaitHooks();
  if (gHooks.exitTheDaemon) gHooks.exitTheDaemon(code);
  // A hook that returns has broken its contract; leave all the same.
  std::exit(code);
}

EStopRequest RuntimeStopCondition() {
  return gHooks.stopCondition ? gHooks.stopCondition() : EStopRequest::kNone;
}

void RuntimeInformPuts(const char* text) {
  if (gHooks.informPuts) {
    gHooks.informPuts(text);
  } else {
    std::fputs(text, stderr);
  }
}

void RuntimeServeSignals() {
  if (gHooks.serveSignals) gHooks.serveSignals();
}
