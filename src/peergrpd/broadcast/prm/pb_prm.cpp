#include "peergrpd/broadcast/prm/pb_prm.h"

namespace {

int* realErrno() { return &PrmErrno; }

const PBPrmOps kRealOps = {
    PrmInit,   PrmSet,     PrmSendTo,         PrmMcastTo,    PrmPurge,  PrmRetry,   PrmWaiting,
    PrmRecvFrom, PrmRecvICMP, PrmMaxTrailerSize, kz2PrmMsgFree, realErrno, PrmStrerror,
};

const PBPrmOps* gOps = &kRealOps;
void (*internalCallback)(_PrmResult) = nullptr;

}  // namespace

const PBPrmOps& PBRealPrmOps() { return kRealOps; }

void PBSetPrmOpsForTest(const PBPrmOps* ops) { gOps = ops ? ops : &kRealOps; }

int PBPrmSendTo(int node, char* message, int length, int applHandle, unsigned long flags) {
  return gOps->sendTo(node, message, length, applHandle, flags);
}

int PBPrmMcastTo(int* node, int nodeCnt, char* message, int length, int applHandle,
                 unsigned long flags) {
  return gOps->mcastTo(node, nodeCnt, message, length, applHandle, flags);
}

int PBPrmPurge(int applHandle) { return gOps->purge(applHandle); }
int PBPrmRetry() { return gOps->retry(); }

int PBPrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow) {
  return gOps->set(intervalSecs, intervals, totalSecs, sendWindow);
}

int PBPrmRecvFrom(int* node, char* message, int* length, unsigned long* flags) {
  return gOps->recvFrom(node, message, length, flags);
}

int PBPrmInit(char* serviceName, void (*prmCallback)(_PrmResult), int* readSock, int* icmpSock) {
  internalCallback = prmCallback;
  return gOps->init(serviceName, PBInternalPrmCallback, readSock, icmpSock);
}

int PBkz2PrmMsgFree(char* msg) {
  gOps->msgFree(msg);
  return 0;
}

int PBPrmWaiting() { return gOps->waiting(); }
int PBPrmRecvICMP() { return gOps->recvICMP(); }
int PBPrmMaxTrailerSize() { return gOps->maxTrailerSize(); }
int PBPrmErrno() { return *gOps->errnoLocation(); }
const char* PBPrmStrerror(int err) { return gOps->strerror(err); }

void PBInternalPrmCallback(_PrmResult result) {
  if (internalCallback) internalCallback(result);
}
