// One reliable-messaging instance: its socket, node tables, send queues,
// receive streams, results and received messages. The process-wide Prm* calls
// (prm.h) drive one Engine; tests may run several in one process.
//
// Every method must be called from one thread; none blocks. Results reach the
// callbacks only at the end of the outermost call of recvFrom, retry,
// redriveHeartbeat or removeDrcNode, on the calling thread; a callback may call
// any method again. Methods that fail return non-zero and leave the reason in
// lastError() (a PRM_E* code or a system errno value).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/auth/instance_check.h"
#include "platform/kz_prm/config/env_settings.h"
#include "platform/kz_prm/config/node_table.h"
#include "platform/kz_prm/delivery/recv_stream.h"
#include "platform/kz_prm/delivery/send_queue.h"
#include "platform/kz_prm/engine/trace_log.h"
#include "platform/kz_prm/prm_types.h"
#include "platform/kz_prm/transport/outbound_link.h"
#include "platform/kz_prm/transport/udp_endpoint.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm {

enum class InitKind { kSimple, kSrc, kDrc };

struct OpenRequest {
  InitKind kind = InitKind::kSimple;
  std::string portArg;  // service name, "port=N" or a decimal port
  int adoptFd = -1;     // an already bound UDP socket to take over, or -1
  PrmCallback_t callback = nullptr;
  EnvSettings env;
};

class Engine {
 public:
  // Monotonic milliseconds; tests pass their own clock.
  using Clock = std::function<int64_t()>;

  explicit Engine(Clock clock = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Opens the instance, or joins an open one for another kind of init, and
  // gives the descriptor to select on. Returns 0 or a PRM_E* code.
  int open(const OpenRequest& request, int* selectFd);
  bool isOpen() const { return link_ != nullptr; }
  int lastError() const { return error_; }
  int localNode() const { return localNode_; }
  // Whether the instance holds a domain key (speaks the keyed envelope).
  bool keyed() const { return key_.has_value(); }
  uint64_t keyId() const { return key_ ? key_->id() : 0; }
  uint64_t boot() const { return boot_; }
  uint16_t port() const { return endpoint_ ? endpoint_->port() : 0; }
  const PrmStats& stats() const { return stats_; }
  TraceLog& trace() { return trace_; }
  // The domain key file in use; empty without a key.
  const std::string& keyFile() const { return keyFile_; }
  // What the domain key's check made of peer-domain node token's datagrams.
  PrmKeyCheck keyCheck(int32_t token) const;

  // Retry interval, count, total time (0 = none) and window, as PrmSet.
  int setRetry(int intervalSecs, int intervals, int totalSecs, int sendWindow);
  // The same with the interval in milliseconds (tests and tools).
  int setRetryMs(int64_t intervalMs, int64_t intervals, int64_t totalMs, int sendWindow);
  // Records "mtu" or "removeFlagMask"; any other name fails.
  int setParameter(const std::string& name, long value);

  // Queues a message to each of tokens under handle; the bytes are copied.
  int send(std::span<const int32_t> tokens, std::span<const uint8_t> bytes, int32_t handle,
           uint32_t flags);
  // Drops every send of handle and its results not yet handed over; always 0.
  int purge(int32_t handle);
  // Resends what is due, fails what is past the limit, rereads a changed table.
  int retry();
  // Destination copies not yet settled.
  int waiting() const;
  // One message, or PRM_RECV_NODATA / PRM_RECV_REFUSED / PRM_RECV_ERROR.
  int recvFrom(int32_t* token, uint8_t* buffer, int* length, uint32_t* flags);
  // Delay until something is due; tv_sec -1 when nothing is.
  int nextTime(timeval* delay) const;
  // Whether messages already read wait for recvFrom (no system call).
  bool messagesWaiting() const { return !ready_.empty() || rxNext_ < rxCount_; }

  // While held, the datagrams of later calls (new messages, acks) stay here
  // until flush(), so that a caller making many calls in one pass of its loop
  // sends them together: messages for one node share datagrams and acks ride
  // on them. Resends still go at the end of the call that makes them.
  // Releasing the hold flushes.
  int holdOutput(bool on);
  int flush();
  // Whether something waits for flush().
  bool outputHeld() const;
  // Answer a held failure: send again with a fresh limit, or drop it silently.
  int tryAgain(const PrmResult_t& result);
  int giveUp(const PrmResult_t& result);

  // What the management-domain init gives (PrmDRCInit): the user token peers
  // read back, the callbacks and the local private key (copied).
  struct DrcOptions {
    uint64_t ownNodeId = 0;
    PrmGetTokenFromId_t getToken = nullptr;
    int32_t userToken = 0;
    PrmRefreshKeys_t refreshKeys = nullptr;
    PrmIpStatCallback_t ipStat = nullptr;
    const sec_key_s* localPrivateKey = nullptr;
    int flags = 0;
  };
  void setDrcOptions(const DrcOptions& options);

  // Management-domain nodes (token with domain bits); addresses network order.
  // Adds the node or more addresses of it; an address of another node fails.
  // policy: 1 heartbeats are not checked, 2 a signed heartbeat must verify
  // with the node's key when one is known, 4 every heartbeat must be signed and
  // verify (a node without key is never reachable). key: its public key (copied).
  int addDrcNode(int32_t token, std::span<const uint32_t> addresses, int policy = 2, const sec_key_s* key = nullptr);
  int addDrcAddress(int32_t token, uint32_t address);
  int removeDrcAddress(int32_t token, uint32_t address);
  // Forgets the node; its pending messages fail for good before this returns,
  // and a node event 0x407 follows.
  int removeDrcNode(int32_t token);
  // A suspended node is neither sent to nor heard (heartbeats included); its
  // messages wait; resuming restarts their clocks and it is reachable again
  // once a heartbeat of it is taken.
  int suspendDrcNode(int32_t token, bool suspended);
  bool hasDrcNode(int32_t token) const { return drcNodes_.count(token) != 0; }
  int changePublicKey(int32_t token, const sec_key_s* key);
  int changePrivateKey(const sec_key_s* key);
  // Heartbeats every `frequency` seconds to every address; a node (and an
  // address) not heard for frequency x sensitivity is unreachable (down).
  int tuneHeartbeat(int frequency, int sensitivity);
  // The user token of the node's last heartbeat; fails before one was taken.
  int remoteToken(int32_t token, int32_t* level);
  // PRM_IP_UP when a heartbeat came from the address lately, else PRM_IP_DN.
  int addressState(int32_t token, uint32_t address) const;
  bool drcReachable(int32_t token) const;
  // Sends the heartbeats that are due and reports the nodes and addresses not
  // heard in time; may call the callbacks.
  int redriveHeartbeat();
  // Delay until heartbeats or a time-out are due; tv_sec -1 with no node.
  int nextHeartbeatTime(timeval* delay) const;

 private:
  // Marks one outermost call; at its end hands over results and flushes.
  class Scope {
   public:
    explicit Scope(Engine& e) : e_(e) { ++e_.depth_; }
    ~Scope() { e_.leave(); }
   private:
    Engine& e_;
  };
  struct Ready {
    int32_t token = 0;
    Delivery delivery;
  };
  struct KeyCopy {
    uint32_t type = 0;
    int32_t version = -1;
    std::vector<uint8_t> value;
    bool empty() const { return value.empty(); }
  };
  struct DrcNode {
    std::vector<uint32_t> addresses;
    bool suspended = false;
    int policy = 2;
    KeyCopy publicKey;
    bool reachable = false;
    bool tokenKnown = false;
    int32_t remoteToken = 0;
    uint64_t hbBoot = 0;  // the instance and seq of its last heartbeat taken
    uint32_t hbSeq = 0;
    int64_t lastHeardMs = -1;
    // How often it heartbeats, as its last heartbeat said (0 not said).
    int64_t intervalMs = 0;
    std::map<uint32_t, int64_t> addressHeardMs;  // addresses up, when last heard
    int64_t lastRefreshMs = -1;
    int64_t keyRefusedMs = -1;  // its last PRM_EVENT_KEY_REFUSED
    uint16_t view = 1;       // our associations with it (in our heartbeats)
    uint16_t theirView = 0;  // the node's with us, as its last heartbeat said
  };
  struct IpEvent {
    int32_t token;
    uint32_t address;
    int state;
  };
  // Acks this instance owes one sending node, not yet sent.
  struct OwedAcks {
    Endpoint to;         // where the acknowledged data came from
    uint64_t boot = 0;   // the sending instance they acknowledge
    std::vector<uint32_t> seqs;
  };
  enum class Inbound { kNothing, kRefused, kBad, kHeartbeat };
  // Why a datagram was refused before its sender was believed; each reason
  // traces at most once a second, with how many more there were.
  enum class Refusal { kUnknownSource, kPlainToKeyed, kKeyedToPlain, kOtherKey, kBadMac, kWrongSender, kCount };
  struct RefusalTrace {
    int64_t lastMs = -1;
    uint64_t suppressed = 0;
  };
  // Per peer-domain node: its datagrams the key refused, since the last one
  // that passed, and when one last passed.
  struct KeyVerdict {
    int64_t firstRefusedMs = -1;
    int64_t lastRefusedMs = -1;
    int reason = 0;
    int64_t passedMs = -1;
  };
  struct FileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };

  void leave();
  // Sets the descriptor's wake-up to the next resend or limit.
  void rearmWakeup();
  int fail(int error);
  int64_t now() const { return clock_(); }
  int64_t limitMs() const;
  int64_t intervalMs() const { return intervalUnits_ * unitMs_; }
  bool knownToken(int32_t token) const;
  std::vector<Endpoint> endpointsOf(int32_t token) const;
  int32_t tokenAt(int viewDomain, const Endpoint& from) const;
  void rebuildDrcIndex();
  void transmit(int32_t token, SendQueue& queue, SendCopy& copy, bool again);
  // Sends copies numbered together as one datagram (a data bundle when more than one).
  void transmitDatagram(int32_t token, SendQueue& queue, const std::vector<SendQueue::Iter>& copies, bool again);
  void fillAndSend(int32_t token, SendQueue& queue);
  void pump();
  void settleCopy(int32_t token, SendCopy& copy, int rc, int err);
  Inbound handleDatagram(std::span<const uint8_t> bytes, const Endpoint& from, int32_t* token);
  Inbound refuse(Refusal why, const Endpoint& from, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Whether the key vouches for the datagram; *why says how it failed.
  bool authentic(const wire::Decoded& d, const Endpoint& from, Inbound* verdict, Refusal* why);
  // A key file replaced on disk (the administrator copied the domain's key)
  // is taken at once: checked every few seconds, kept when the new one is bad.
  void maybeReloadKey();
  static FileStamp stampOf(const std::string& path);
  void acceptData(int32_t token, const Endpoint& from, const wire::Decoded& d);
  void holdAndChallenge(int32_t token, std::span<const uint8_t> bytes, const Endpoint& from, uint64_t boot);
  void answerChallenge(int32_t token, const Endpoint& from, const wire::Challenge& challenge);
  void takeResponse(int32_t token, const wire::Response& response);
  wire::Common commonFor(int32_t token) const;
  // Sends the fixed part and payload of one datagram, sealed with the key's
  // trailer when the instance is keyed.
  // The datagram is queued and goes to the kernel at the end of the outermost call.
  void sendDatagram(const Endpoint& to, std::span<const uint8_t> fixed, std::span<const uint8_t> payload);
  void takeAcks(int32_t token, uint64_t ackedBoot, std::span<const uint32_t> seqs);
  // Sends acks as ack and ack-bundle datagrams.
  void sendAcks(const Endpoint& to, int32_t token, uint64_t ackedBoot, std::span<const uint32_t> seqs);
  void flushOwed(int32_t token, OwedAcks& owed);
  void flushOwedAcks();
  // The simple calls bundle messages and let acks wait, until the end of the
  // call, for data to ride on; a caller of the SRC/DRC calls decides on every
  // failed message, one in flight at a time, and gets its acks at once, as it
  // always did.
  bool bundles() const { return simpleOpen_ && !srcOpen_ && !drcOpen_; }
  bool deferAcks() const { return bundles(); }
  void maybeReloadTable();
  // Management-domain heartbeats and node events (drc_nodes.cpp).
  void doHeartbeats();
  void sendHeartbeats();
  void sendHeartbeatTo(int32_t token, const DrcNode& node);
  void checkTimeouts();
  Inbound handleHeartbeat(int32_t token, const Endpoint& from, const wire::Decoded& d);
  bool heartbeatAuthentic(int32_t token, DrcNode& node, const wire::Decoded& d);
  bool verifyHeartbeat(const DrcNode& node, const wire::Decoded& d) const;
  void nodeEvent(int32_t token, int event);
  // A management-domain node's datagram failed the domain key's check.
  void keyRefused(int32_t token, Refusal why);
  void addressEvent(int32_t token, uint32_t address, bool up);
  void allAddressesDown(int32_t token, DrcNode& node);
  int64_t hbIntervalMs() const { return hbFrequency_ * unitMs_; }
  int64_t hbLimitMs() const { return hbIntervalMs() * hbSensitivity_; }
  // How long a node may be silent: the tuning's limit, or as many of the
  // node's own intervals when it heartbeats less often (a management server
  // tuned apart from its nodes).
  int64_t limitFor(const DrcNode& node) const { return std::max(hbLimitMs(), node.intervalMs * hbSensitivity_); }
  static KeyCopy copyKey(const sec_key_s* key);
  int resolveLocalNode(const EnvSettings& env);
  int loadTable(bool required);
  bool peerOpen() const { return simpleOpen_ || srcOpen_; }
  bool holdsFailures(int32_t token) const;
  void fillHeld();

  Clock clock_;
  uint64_t boot_ = 0;
  int error_ = 0;
  int depth_ = 0;

  NodeTable table_;
  std::string tablePath_;
  std::string tableSignature_;
  int localNode_ = -1;

  std::unique_ptr<UdpEndpoint> endpoint_;
  std::unique_ptr<OutboundLink> link_;
  PrmStats stats_{};
  TraceLog trace_;

  // PrmSet's values in units of unitMs_ (1000 unless a test shortens it).
  int64_t unitMs_ = 1000;
  int64_t intervalUnits_ = 1;
  int64_t intervals_ = 2147483647;
  int64_t totalUnits_ = 0;
  int window_ = 1;
  std::map<std::string, long> parameters_;

  bool simpleOpen_ = false;
  bool srcOpen_ = false;
  bool drcOpen_ = false;
  PrmCallback_t peerCallback_ = nullptr;
  PrmCallback_t drcCallback_ = nullptr;

  // Kept for the instance's life, even when empty: each holds the destination's
  // sequence counter, which must never start again.
  std::map<int32_t, SendQueue> queues_;
  std::map<int32_t, RecvStream> streams_;
  std::deque<PrmResult_t> results_;
  std::deque<Ready> ready_;
  // Datagrams read in one system call and not yet handled: slot i holds
  // rxSizes_[i] bytes (its full size, cut at kRxSlotSize) from rxFrom_[i].
  static constexpr size_t kRxSlotSize = 16384;
  static_assert(kRxSlotSize > wire::kMaxDatagram, "a receive slot holds every datagram whole");
  static constexpr int kRxSlots = 32;
  std::vector<uint8_t> rx_;
  size_t rxSizes_[kRxSlots] = {};
  Endpoint rxFrom_[kRxSlots];
  int rxCount_ = 0;
  int rxNext_ = 0;
  std::map<int32_t, OwedAcks> owed_;
  std::set<int32_t> noPiggyback_;  // nodes that resent data: they get acks alone
  std::vector<uint8_t> bundle_;  // the datagram being built
  bool holding_ = false;
  bool flushing_ = false;      // the current call sends what is held
  std::vector<int32_t> toFill_;  // held: destinations with new messages queued
  std::map<int32_t, DrcNode> drcNodes_;
  std::optional<DomainKey> key_;
  std::map<int32_t, InstanceCheck> checks_;  // keyed: per sending node
  RefusalTrace refusals_[static_cast<int>(Refusal::kCount)];
  std::map<int32_t, KeyVerdict> keyVerdicts_;
  std::string keyFile_;
  FileStamp keyStamp_;
  int64_t nextKeyCheckMs_ = 0;
  // The sender of the last datagram refused in this call (-1: not a node of
  // the tables) and whether the key refused it.
  int32_t refusedToken_ = -1;
  bool refusedByKey_ = false;
  std::map<std::pair<int, Endpoint>, int32_t> drcByEndpoint_;
  DrcOptions drc_;
  KeyCopy localKey_;
  std::deque<IpEvent> ipEvents_;
  int64_t hbFrequency_ = 1;  // in units of unitMs_
  int64_t hbSensitivity_ = 4;
  int64_t nextHbMs_ = -1;
  uint32_t hbSeq_ = 0;
  uint16_t views_ = 0;  // associations made, so that a node added again has a new view
};

}  // namespace kzprm
