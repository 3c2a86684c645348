// The broadcast layer's one road to the reliable-messaging library: every call
// goes through a PBPrm* wrapper, which passes it on unchanged. Once open, the
// library holds its datagrams while the dispatcher serves what is ready and
// sends them before it waits, so that the messages and acks of one pass share
// datagrams.
//
// The calls go through a table that the layer's own tests may replace with an
// in-process double (PBSetPrmOpsForTest); the daemon never changes it. Every
// wrapper is called on the dispatch thread; none blocks. The library may call
// the stored completion callback from inside any of them.
#pragma once

#include "platform/kz_prm/prm.h"

struct PBPrmOps {
  int (*init)(const char* serviceName, PrmCallback_t cb, int* readSock, int* icmpSock);
  int (*set)(int intervalSecs, int intervals, int totalSecs, int sendWindow);
  int (*sendTo)(int node, const char* message, int length, int applHandle, unsigned long flags);
  int (*mcastTo)(const int* node, int nodeCnt, const char* message, int length, int applHandle,
                 unsigned long flags);
  int (*purge)(int applHandle);
  int (*retry)();
  int (*waiting)();
  int (*recvFrom)(int* node, char* message, int* length, unsigned long* flags);
  int (*recvICMP)();
  int (*maxTrailerSize)();
  void (*msgFree)(char* msg);
  int* (*errnoLocation)();
  const char* (*strerror)(int err);
  // Output held until flush; a table that leaves these null sends at once.
  int (*holdOutput)(int on);
  int (*flush)();
  int (*outputHeld)();
  int (*messagesWaiting)();
};

// The library itself.
const PBPrmOps& PBRealPrmOps();
// Replaces the table; null restores the library. Tests only.
void PBSetPrmOpsForTest(const PBPrmOps* ops);

int PBPrmSendTo(int node, char* message, int length, int applHandle, unsigned long flags);
int PBPrmMcastTo(int* node, int nodeCnt, char* message, int length, int applHandle,
                 unsigned long flags);
int PBPrmPurge(int applHandle);
int PBPrmRetry();
int PBPrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow);
int PBPrmRecvFrom(int* node, char* message, int* length, unsigned long* flags);
// Stores prmCallback as the one the library's callback forwards to, then opens
// the library with PBInternalPrmCallback.
int PBPrmInit(char* serviceName, void (*prmCallback)(_PrmResult), int* readSock, int* icmpSock);
// Frees a buffer the library allocated; returns 0.
int PBkz2PrmMsgFree(char* msg);
int PBPrmWaiting();
int PBPrmRecvICMP();
int PBPrmMaxTrailerSize();
// Holds the library's datagrams until PBPrmFlush (see PrmHoldOutput).
int PBPrmHoldOutput(int on);
int PBPrmFlush();
// 1 when datagrams wait for PBPrmFlush.
int PBPrmOutputHeld();
// 1 when messages already read wait for PBPrmRecvFrom.
int PBPrmMessagesWaiting();
// The library's last error and its text.
int PBPrmErrno();
const char* PBPrmStrerror(int err);

// The callback the library is given; forwards to the stored one.
void PBInternalPrmCallback(_PrmResult result);
