/*
 * Passes the broadcast layer's calls to the messaging library through one table of function
 * pointers, the real library's unless a test has replaced it. Calls that can leave datagrams held
 * run their result through a check that tells the dispatcher output is waiting. Opening the
 * library also switches holding on and hooks a flush into the dispatcher, so held datagrams leave
 * before it waits.
 */
#include "peergrpd/broadcast/prm/pb_prm.h"

#include "peergrpd/runtime/dispatch_control.h"

namespace {

int* realErrno() { return &PrmErrno; }

// Filled by position, so the order must match PBPrmOps; swapping two entries of the same
// signature, such as PrmRetry and PrmWaiting, would still compile.
const PBPrmOps kRealOps = {
    PrmInit,   PrmSet,     PrmSendTo,         PrmMcastTo,    PrmPurge,  PrmRetry,   PrmWaiting,
    PrmRecvFrom, PrmRecvICMP, PrmMaxTrailerSize, kz2PrmMsgFree, realErrno, PrmStrerror,
    PrmHoldOutput, PrmFlush, PrmOutputHeld, PrmMessagesWaiting,
};

// Never null: PBSetPrmOpsForTest turns null back into the library's table, so the wrappers use it
// unchecked.
const PBPrmOps* gOps = &kRealOps;
void (*internalCallback)(_PrmResult) = nullptr;

// What a call left held goes out before the dispatcher next waits.
int noteHeld(int rc) {
  // Asked after the call has run, because the call itself may have produced the output; rc passes
  // through untouched.
  if (gOps->outputHeld && gOps->outputHeld()) DispatchControl::NoteOutputGathered();
  return rc;
}

void flushBeforeWait() {
  if (gOps->outputHeld && gOps->outputHeld()) gOps->flush();
}

}  // namespace

const PBPrmOps& PBRealPrmOps() { return kRealOps; }

void PBSetPrmOpsForTest(const PBPrmOps* ops) { gOps = ops ? ops : &kRealOps; }

int PBPrmSendTo(int node, char* message, int length, int applHandle, unsigned long flags) {
  return noteHeld(gOps->sendTo(node, message, length, applHandle, flags));
}

int PBPrmMcastTo(int* node, int nodeCnt, char* message, int length, int applHandle,
                 unsigned long flags) {
  return noteHeld(gOps->mcastTo(node, nodeCnt, message, length, applHandle, flags));
}

int PBPrmPurge(int applHandle) { return noteHeld(gOps->purge(applHandle)); }
int PBPrmRetry() { return noteHeld(gOps->retry()); }

int PBPrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow) {
  return gOps->set(intervalSecs, intervals, totalSecs, sendWindow);
}

int PBPrmRecvFrom(int* node, char* message, int* length, unsigned long* flags) {
  return noteHeld(gOps->recvFrom(node, message, length, flags));
}

int PBPrmInit(char* serviceName, void (*prmCallback)(_PrmResult), int* readSock, int* icmpSock) {
  // Stored before init runs, since the library may call back from inside any call.
  internalCallback = prmCallback;
  int rc = gOps->init(serviceName, PBInternalPrmCallback, readSock, icmpSock);
  // Hooks are added only when the library opened and accepted holding; otherwise it sends at once
  // and nothing needs flushing.
  if (rc == 0 && gOps->holdOutput && gOps->holdOutput(1) == 0) {
    DispatchControl::AddPassHook(&flushBeforeWait);
    DispatchControl::AddBeforeWaitHook(&flushBeforeWait);
  }
  return rc;
}

int PBkz2PrmMsgFree(char* msg) {
  gOps->msgFree(msg);
  return 0;
}

int PBPrmWaiting() { return gOps->waiting(); }
int PBPrmRecvICMP() { return gOps->recvICMP(); }
int PBPrmMaxTrailerSize() { return gOps->maxTrailerSize(); }
// An entry a table leaves null answers 0 here and in the three wrappers below: nothing held,
// nothing waiting.
int PBPrmHoldOutput(int on) { return gOps->holdOutput ? gOps->holdOutput(on) : 0; }
int PBPrmFlush() { return gOps->flush ? gOps->flush() : 0; }
int PBPrmOutputHeld() { return gOps->outputHeld ? gOps->outputHeld() : 0; }
int PBPrmMessagesWaiting() { return gOps->messagesWaiting ? gOps->messagesWaiting() : 0; }
int PBPrmErrno() { return *gOps->errnoLocation(); }
const char* PBPrmStrerror(int err) { return gOps->strerror(err); }

void PBInternalPrmCallback(_PrmResult result) {
  if (internalCallback) internalCallback(result);
}
