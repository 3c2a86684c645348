// The process-wide Prm* calls over one Engine.
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/kz_prm/engine/engine.h"
#include "platform/kz_prm/prm.h"

int PrmErrno = 0;

namespace {

// Made on first use and kept for the life of the process: callers may hold and
// close its descriptor themselves, and nothing may run after exit begins.
kzprm::Engine& engine() {
  static kzprm::Engine* e = new kzprm::Engine();
  return *e;
}

int check(int rc) {
  if (rc != 0) PrmErrno = engine().lastError();
  return rc;
}

int openInstance(kzprm::InitKind kind, const char* portArg, PrmCallback_t cb, int* sock, int adoptFd) {
  if (!portArg || !sock) {
    PrmErrno = PRM_EINVAL;
    return -1;
  }
  kzprm::OpenRequest req;
  req.kind = kind;
  req.portArg = portArg;
  req.adoptFd = adoptFd;
  req.callback = cb;
  req.env = kzprm::readEnvSettings();
  return check(engine().open(req, sock));
}

// A handed-in socket comes with "port=N"; with a service name there is none.
int adoptedFd(const char* portArg, const int* sock) {
  if (!portArg || !sock || std::strncmp(portArg, "port=", 5) != 0) return -1;
  return *sock;
}

}  // namespace

const char* PrmStrerror(int err) {
  switch (err) {
    case PRM_SUCCESS: return "no error";
    case PRM_NODATA: return "no message waiting";
    case PRM_ENOTINIT: return "reliable messaging is not initialised";
    case PRM_EINVAL: return "invalid argument";
    case PRM_EMSGSIZE: return "message longer than 15000 bytes";
    case PRM_EBADNODE: return "node not in the node table";
    case PRM_BADMSG: return "bad message received";
    case PRM_ECONFIG: return "node table missing or invalid";
    case PRM_ENOLOCAL: return "this host's node not found in the node table";
    case PRM_EPORTINUSE: return "UDP port already in use";
    case PRM_EALREADY: return "already initialised";
    case PRM_ENOTSUP: return "not supported by this library";
    case PRM_ENOSERVICE: return "UDP service name not known";
    case PRM_ENORESULT: return "no held result for that node and handle";
    case PRM_EUNKNOWNSRC: return "datagram from an address not in the node table";
    case PRM_EKEYCHECK: return "datagram failed the domain key's check";
    case PRM_EINTERNAL: return "internal error of the messaging library";
    default: break;
  }
  if (err > 0 && err < 1000) return strerror(err);
  return "unknown error";
}

int kz2PrmSetParameter(const char* name, long value) {
  if (!name) {
    PrmErrno = PRM_EINVAL;
    return -1;
  }
  return check(engine().setParameter(name, value));
}

int PrmInit(const char* serviceName, PrmCallback_t callback, int* readSock, int* icmpSock) {
  if (icmpSock) *icmpSock = -1;
  return openInstance(kzprm::InitKind::kSimple, serviceName, callback, readSock, -1);
}

int PrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow) {
  return check(engine().setRetry(intervalSecs, intervals, totalSecs, sendWindow));
}

int PrmSendTo(int node, const char* message, int length, int applHandle, unsigned long flags) {
  return PrmMcastTo(&node, 1, message, length, applHandle, flags);
}

int PrmMcastTo(const int* node, int nodeCnt, const char* message, int length, int applHandle,
               unsigned long flags) {
  if (!node || nodeCnt < 1 || nodeCnt > 65536 || length < 0 || (!message && length > 0)) {
    PrmErrno = length > kPrmMaxMessage ? PRM_EMSGSIZE : PRM_EINVAL;
    return -1;
  }
  std::vector<int32_t> tokens(node, node + nodeCnt);
  return check(engine().send(tokens,
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message),
                                                      static_cast<size_t>(length)),
                             applHandle, static_cast<uint32_t>(flags)));
}

int PrmSendMsg(int token, const PrmBuffer* buffers, int count, int applHandle, unsigned long flags) {
  if (!buffers || count < 1 || count > 16) {
    PrmErrno = PRM_EINVAL;
    return -1;
  }
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    if (buffers[i].length < 0 || (!buffers[i].base && buffers[i].length > 0)) {
      PrmErrno = PRM_EINVAL;
      return -1;
    }
    if (bytes.size() + static_cast<size_t>(buffers[i].length) > static_cast<size_t>(kPrmMaxMessage)) {
      PrmErrno = PRM_EMSGSIZE;
      return -1;
    }
    const auto* p = static_cast<const uint8_t*>(buffers[i].base);
    bytes.insert(bytes.end(), p, p + buffers[i].length);
  }
  int32_t t = token;
  return check(engine().send(std::span<const int32_t>(&t, 1), bytes, applHandle,
                             static_cast<uint32_t>(flags)));
}

int PrmPurge(int applHandle) { return check(engine().purge(applHandle)); }

int PrmRetry(void) { return check(engine().retry()); }

int PrmWaiting(void) { return engine().waiting(); }

int PrmRecvFrom(int* node, char* message, int* length, unsigned long* flags) {
  uint32_t f = 0;
  int32_t t = -1;
  int rc = engine().recvFrom(&t, reinterpret_cast<uint8_t*>(message), length, &f);
  if (node) *node = t;
  if (flags) *flags = rc == 0 ? f : 0;
  return check(rc);
}

int PrmMessagesWaiting(void) { return engine().messagesWaiting() ? 1 : 0; }
int PrmHoldOutput(int on) { return check(engine().holdOutput(on != 0)); }
int PrmFlush(void) { return check(engine().flush()); }
int PrmOutputHeld(void) { return engine().outputHeld() ? 1 : 0; }

int PrmRecvICMP(void) { return 0; }

int PrmMaxTrailerSize(void) { return 0; }

void kz2PrmMsgFree(char*) {}  // the library hands out no buffers

int PrmSecStatus(int* keyVersion) {
  const bool keyed = engine().keyed();
  if (keyVersion) *keyVersion = keyed ? kPrmKeyVersion : -1;
  return keyed ? 1 : 0;
}

// Whether a call that fills *out may go on; PrmErrno says why not.
static bool readyToFill(const void* out) {
  if (!out) {
    PrmErrno = PRM_EINVAL;
    return false;
  }
  if (!engine().isOpen()) {
    PrmErrno = PRM_ENOTINIT;
    return false;
  }
  return true;
}

int kz2PrmKeyCheck(int node, PrmKeyCheck* check) {
  if (!readyToFill(check)) return -1;
  *check = engine().keyCheck(node);
  return 0;
}

const char* kz2PrmKeyFile(void) { return engine().keyFile().c_str(); }

int kz2PrmGetStats(PrmStats* stats) {
  if (!readyToFill(stats)) return -1;
  *stats = engine().stats();
  return 0;
}

int PrmNextTime(struct timeval* delay) { return check(engine().nextTime(delay)); }

int PrmTryAgain(PrmResult_t result) { return check(engine().tryAgain(result)); }

int PrmGiveUp(PrmResult_t result, int) { return check(engine().giveUp(result)); }

void PrmTraceOn(int level) { engine().trace().setLevel(level < 1 ? 1 : level); }

void PrmTraceOff(void) { engine().trace().setLevel(0); }

// ---- SRC/DRC ----

int PrmSRCInit(const char* portArg, PrmCallback_t callback, int* socket, int, int) {
  return openInstance(kzprm::InitKind::kSrc, portArg, callback, socket, adoptedFd(portArg, socket));
}

int PrmDRCInit(const char* portArg, PrmCallback_t callback, int* socket, int, uint64_t* ownNodeId,
               PrmGetTokenFromId_t getToken, int userToken, void*, PrmRefreshKeys_t refreshKeys,
               const sec_key_s* localPrivateKey, int flags, PrmIpStatCallback_t ipStat) {
  int rc = openInstance(kzprm::InitKind::kDrc, portArg, callback, socket, adoptedFd(portArg, socket));
  if (rc != 0) return rc;
  kzprm::Engine::DrcOptions o;
  o.ownNodeId = ownNodeId ? *ownNodeId : 0;
  o.getToken = getToken;
  o.userToken = userToken;
  o.refreshKeys = refreshKeys;
  o.ipStat = ipStat;
  o.localPrivateKey = localPrivateKey;
  o.flags = flags;
  engine().setDrcOptions(o);
  return 0;
}

int PrmDRCAddNode(int token, uint64_t*, const uint32_t* addresses, int count, int policy, const sec_key_s* key) {
  if (count < 0 || count > 64 || (!addresses && count > 0)) {
    PrmErrno = PRM_EINVAL;
    return -1;
  }
  return check(engine().addDrcNode(token, std::span<const uint32_t>(addresses, static_cast<size_t>(count)), policy,
                                   key));
}

int PrmDRCAddIPAddr(int token, uint32_t address, int* state) {
  int rc = check(engine().addDrcAddress(token, address));
  if (state) *state = rc == 0 ? engine().addressState(token, address) : PRM_IP_DN;
  return rc;
}

int PrmDRCRemIPAddr(int token, uint32_t address) { return check(engine().removeDrcAddress(token, address)); }

int PrmDRCRemNode(int token, void*) { return check(engine().removeDrcNode(token)); }

int PrmDRCChangePublicKey(int token, const sec_key_s* key) { return check(engine().changePublicKey(token, key)); }

int PrmDRCChangePrivateKey(void*, const sec_key_s* key) { return check(engine().changePrivateKey(key)); }

int PrmDRCTuneHeartbeat(PrmHBTuning tuning) {
  if (tuning.reserved1 || tuning.reserved2) {
    PrmErrno = PRM_EINVAL;
    return -1;
  }
  return check(engine().tuneHeartbeat(tuning.frequency, tuning.sensitivity));
}

int PrmDRCGetRemoteToken(int token, int* level) {
  int32_t l = 0;
  int rc = check(engine().remoteToken(token, &l));
  if (level) *level = rc == 0 ? l : 0;
  return rc;
}

int PrmDRCNodeRecovered(int token) {
  if (!engine().hasDrcNode(token)) {
    PrmErrno = PRM_EBADNODE;
    return -1;
  }
  return 0;
}

int PrmDRCSuspendNode(int token) { return check(engine().suspendDrcNode(token, true)); }

int PrmDRCUnsuspendNode(int token) { return check(engine().suspendDrcNode(token, false)); }

int PrmDRCNextHBTime(struct timeval* delay) {
  if (!delay) {
    PrmErrno = PRM_EINVAL;
    return -1;
  }
  return check(engine().nextHeartbeatTime(delay));
}

int PrmDRCRedriveHB(void) { return check(engine().redriveHeartbeat()); }
