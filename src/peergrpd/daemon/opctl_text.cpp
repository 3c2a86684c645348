/*
 * Stateless helpers that turn a path and id into an IPC key, a request number into its printable
 * name, and text into a number. The number reader runs its text through the white-space skipper
 * first, so a null argument becomes empty text and reads as 0.
 */
#include "peergrpd/daemon/opctl_text.h"

#include <sys/ipc.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

int derive_sem_key(const char* path, int id) {
  if (!path || id == 0) return -1;
  return static_cast<int>(::ftok(path, id));
}

const char* WriteOPCTLRequest(short request) {
  switch (request) {
    case 776: return "PEERGRP_MG";
    case 777: return "PEERGRP_NS_NLS";
    case 778: return "PEERGRP_PBS";
    case 779: return "PEERGRP_CL";
    case 780: return "PEERGRP_GR";
    case 781: return "PEERGRP_VOTE_NLS";
    case 782: return "PEERGRP_COUNTS";
    case 783: return "PEERGRP_MIGRATE";
    case 784: return "PEERGRP_NS_C";
    case 785: return "PEERGRP_VOTE_C";
    case 786: return "PEERGRP_LOGSIZE";
    case 787: return "PEERGRP_TRACE";
    case 788: return "PEERGRP_MG_PROBE_JOIN";
    case 789: return "PEERGRP_MG_PROBE_LEAVE";
    case 998: return "NLSOPCTL_NLS";
    case 999: return "NLSOPCTL_C";
    default: return "Invalid request.";
  }
}

bool iswhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

const char* skipLeadingSpaces(const char* text) {
  if (!text) return "";
  while (iswhitespace(*text)) ++text;
  return text;
}

long HexStrToLong(const char* text) {
  const char* p = skipLeadingSpaces(text);
  errno = 0;
  long v;
  // The base is fixed by the prefix: "0x1F" passes "1F" to strtoul and gives 31, while "010" gives
  // 10, since a leading zero does not mean octal here.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    v = static_cast<long>(std::strtoul(p + 2, nullptr, 16));
  } else {
    v = std::strtol(p, nullptr, 10);
  }
  return v;
}
