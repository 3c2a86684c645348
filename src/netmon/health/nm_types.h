// Records of the adapter health library: one per IPv4 interface of the node.
//
// Memory only; nothing here is written to a file or a wire.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

inline constexpr int NM_MAX_ALIASES = 256;
inline constexpr int NM_HIST_SLOTS = 16;
inline constexpr int NM_MAX_PING_HOSTS = 32;
inline constexpr int NM_INTERFACE_NAME_MAX = 64;
inline constexpr int NM_DEVICE_NAME_MAX = 4096;

// Probe states (pstate) and the status results of nmAdapterGetStatusNP.
inline constexpr int NMSTATUS_UP = 1;
inline constexpr int NMSTATUS_DOWN = 0;
inline constexpr int NMSTATUS_UNKNOWN = -1;
inline constexpr int NMSTATUS_NOADAPTER = -2;
inline constexpr int NMSTATUS_INVALID = -3;
inline constexpr int NMSTATUS_NOSTATUS = -4;

// Interface states (istate).
inline constexpr int NM_ISTATE_QUIET = 2;
inline constexpr int NM_ISTATE_UP = 1;
inline constexpr int NM_ISTATE_DOWN = 0;
inline constexpr int NM_ISTATE_NEW = -2;

// Results of nmInit.
inline constexpr int NM_INIT_OK = 0;
inline constexpr int NM_INIT_NO_OBJECT = -7;
inline constexpr int NM_INIT_NO_SOCKET = -10;
inline constexpr int NM_INIT_NO_IFCONF = -11;

// Bit 30 of a network identifier: watched, but no statistics printed.
inline constexpr int NM_NET_NOT_PRINTED = 0x40000000;

struct adapterStats {
  std::uint64_t rx_bytes;
  std::uint64_t rx_packets;
  std::uint32_t rx_error;
  std::uint64_t tx_bytes;
  std::uint64_t tx_packets;
  std::uint32_t tx_error;
};

struct histDataEl {
  std::uint32_t txBytes, rxBytes, txFrames, rxFrames, txErrors, rxErrors;
  std::uint32_t txIntrs, rxIntrs, rxMcast, rxBcast;  // not filled
};

struct adapterData {
  adapterStats now;
  adapterStats last;
  histDataEl hist[NM_HIST_SLOTS];
};

struct nmStateTimingTag {
  int minActB4Up;
  int maxQuietB4Down;  // the only one in use
  int maxQuietB4Stimulate;
};

struct nmAdapterTag;
using nmStimFunc = int (*)(nmAdapterTag*);

struct nmAdapterTag {
  unsigned context;
  int supported;
  int monitored;
  char interfaceName[NM_INTERFACE_NAME_MAX];
  char deviceName[NM_DEVICE_NAME_MAX];
  sockaddr protocolAddress;
  sockaddr broadcastAddress;
  sockaddr destAddress;
  sockaddr aliasAddress[NM_MAX_ALIASES];
  int nalias;
  int networkID;
  long flags;
  long flagMask;
  long flagBits;
  int type;
  int rawSocket;
  int nddSocket;
  int pstate;
  int istate;
  nmStimFunc stimFunc;
  const nmStateTimingTag* timing;
  nmAdapterTag* next;
  adapterData data;
  int is_virtual;
  // The interface's own counters at the previous sample, and whether that sample
  // (data.now) was taken from its VLAN parent instead: a still VLAN is recognised
  // by its own count, and a difference is only taken between samples of one device.
  adapterStats own_last;
  bool parent_sample;
};

// The map function: the network identifier of an interface address (-1: not
// watched; bit 30 set: watched without statistics).
using nmMapFunc = int (*)(const sockaddr_in* address, const char* interface_name);
// The error callback: kept, never called.
using nmErrFunc = void (*)(int code);
