/*
 * Sends messages reliably over UDP and hands received ones to the caller. Outgoing messages wait
 * in one queue per destination token, go out within a window, and are resent until an ack settles
 * them or the retry limit passes; results wait in results_ for a callback. Incoming datagrams pass
 * decoding, address lookup and the key check before their data reaches a per-node stream and then
 * ready_. No thread runs here: time moves on when the caller enters retry() or recvFrom(), and
 * leave() delivers callbacks and sends the remaining output as the outermost call ends. Peer nodes
 * and management-domain nodes share one socket, link and key.
 */
#include "platform/kz_prm/engine/engine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

namespace kzprm {
namespace {

// Larger windows asked for in setRetry or setRetryMs are cut to this without an error: a request
// for 100 gives 64.
constexpr int kMaxWindow = 64;
// Bounds the loop in recvFrom, so that a stream of datagrams yielding no message still lets the
// call return.
constexpr int kDatagramsPerCall = 64;

// How often a key file is looked at for a replacement.
constexpr int64_t kKeyCheckMs = 3000;

// The default clock. It does not jump when the wall clock is set, so retry and expiry times
// computed from it stay valid.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Instance ids grow across restarts (wall clock in microseconds), and stay
// distinct between instances made in one process.
uint64_t newBoot() {
  static uint64_t last = 0;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t b = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  // Two instances made in the same microsecond, or one made after the wall clock stepped back,
  // would otherwise get an equal or smaller id. Counting on from the last id keeps them strictly
  // rising within the process.
  if (b <= last) b = last + 1;
  last = b;
  return b;
}

// Domain 0 is the peer domain, where the token is the node number itself. The managed-node bit is
// tested first, so it would win if both bits were set; addDrcNode refuses a token that carries the
// whole domain mask.
int tokenDomain(int32_t token) {
  if (token & kPrmTokenManagedNode) return 1;
  if (token & kPrmTokenServer) return 2;
  return 0;
}

// A datagram's domain is the sender's view; ours is the other side of it.
int viewOfWireDomain(uint8_t wireDomain) {
  // A sender writes the domain of the token it sends to. Wire domain 1 means that it holds us as a
  // managed node, so we look it up among our servers, domain 2. Every value other than 1 and 2 is
  // taken as the peer domain.
  return wireDomain == 1 ? 2 : wireDomain == 2 ? 1 : 0;
}

// Takes "port=5000" and "5000" alike. Anything else returns false with *port untouched, which
// open() reads as a service name rather than as an error.
bool parsePort(const std::string& arg, long* port) {
  std::string digits = arg.rfind("port=", 0) == 0 ? arg.substr(5) : arg;
  // Five digits keep the value at 99999 or below, so the sum in the loop cannot overflow before
  // the range check.
  if (digits.empty() || digits.size() > 5) return false;
  long v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

// A challenge's nonce: from the kernel, else (never expected) a generator
// seeded from it once.
uint64_t freshNonce() {
  uint64_t v = 0;
  // GRND_NONBLOCK makes the call fail instead of stalling the caller while the kernel's pool is
  // not ready; a failed or short read falls through to the generator.
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  static std::mt19937_64 fallback{std::random_device{}()};
  return fallback();
}

// Tests an address by binding a throwaway socket to it, which normally works just for addresses
// this host has. The port stays 0, so the kernel picks a free one and the engine's own bound port
// does not get in the way. The address is in network byte order.
bool addressIsLocal(uint32_t address) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Opens nothing yet. boot_ stays fixed for the life of the object: acks name it, which is how
// takeAcks tells acks for this instance from those for an earlier one. rx_ is one flat buffer in
// which slot i starts at i * kRxSlotSize.
Engine::Engine(Clock clock) : clock_(clock ? std::move(clock) : Clock(steadyMs)), boot_(newBoot()) {
  rx_.resize(kRxSlotSize * kRxSlots);
}

Engine::~Engine() = default;

// Stores the code and returns -1, so that a method can leave with "return fail(code)". Helpers
// such as loadTable return the bare code instead, and their caller passes it here.
int Engine::fail(int error) {
  error_ = error;
  return -1;
}

// Ends one level of call; the work below runs for the outermost one. Callbacks come first because
// they may send or purge: the output they cause is then still caught by the flushing steps, and
// the wake-up is computed last from the final state.
void Engine::leave() {
  if (--depth_ > 0) return;
  depth_ = 1;  // callbacks below run as nested calls
  while (!results_.empty()) {
    // Copied and removed before the callback runs, since the callback may call purge(), which
    // erases from results_, or add further results. The loop then picks those up too.
    PrmResult_t r = results_.front();
    results_.pop_front();
    // The token's domain chooses the callback, and the other side's one stands in when that is not
    // set. With neither set, the result is discarded.
    PrmCallback_t cb = (r.Node & kPrmTokenDomainMask) ? drcCallback_ : peerCallback_;
    if (!cb) cb = peerCallback_ ? peerCallback_ : drcCallback_;
    if (cb) cb(r);
  }
  while (!ipEvents_.empty()) {
    IpEvent e = ipEvents_.front();
    ipEvents_.pop_front();
    if (drc_.ipStat) drc_.ipStat(e.token, e.address, e.state);
  }
  // Acks that found no data to ride on during the call go alone, unless the
  // caller holds output until its flush. (Holding them into the next call
  // without being asked would save more datagrams, but it holds the sender's
  // window shut meanwhile and costs the caller a wake-up.)
  if (link_ && (!holding_ || flushing_)) {
    // The order matters: held messages go first so that owed acks can ride on them, and the acks
    // still left then go by themselves. An error from settle() is only traced, because
    // unacknowledged data is resent by pump() anyway.
    fillHeld();
    flushOwedAcks();
    if (int err = link_->settle(); err && trace_.on(2)) trace_.line(2, "datagram not sent: %s", strerror(err));
  }
  // Held, the caller reads on while messages wait and flushes before it
  // waits: the descriptor's readiness is set then, not on every call.
  if (endpoint_ && (!holding_ || flushing_)) endpoint_->setMessagesWaiting(messagesWaiting());
  // A flush covers one outermost call. Cleared after the steps above have tested it, so that a
  // hold still in force applies again from the next call.
  flushing_ = false;
  rearmWakeup();
  depth_ = 0;
}

// Arms the descriptor's wake-up for whichever comes first, the next resend or the next heartbeat.
// A negative time means none: with a resend due in 250 ms and a heartbeat in 100 ms it arms 100,
// and with neither it passes -1.
void Engine::rearmWakeup() {
  if (!endpoint_) return;
  timeval delay{}, hb{};
  nextTime(&delay);
  nextHeartbeatTime(&hb);
  int64_t ms = delay.tv_sec < 0 ? -1 : static_cast<int64_t>(delay.tv_sec) * 1000 + delay.tv_usec / 1000;
  int64_t hbMs = hb.tv_sec < 0 ? -1 : static_cast<int64_t>(hb.tv_sec) * 1000 + hb.tv_usec / 1000;
  if (hbMs >= 0 && (ms < 0 || hbMs < ms)) ms = hbMs;
  endpoint_->armWakeup(ms);
}

// Returns 0 or an error code without setting error_. When the table is not required, as for an
// open of the management side alone, an unusable file is traced and tolerated, and table_ stays as
// it was.
int Engine::loadTable(bool required) {
  std::string why;
  struct stat st{};
  // Taken before the file is read. If the file is replaced between the two steps, the stored
  // signature is the old one and maybeReloadTable sees the change later; the other order could
  // miss it.
  if (stat(tablePath_.c_str(), &st) == 0)
    tableSignature_ = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  auto t = NodeTable::load(tablePath_, &why);
  if (!t) {
    trace_.line(1, "node table not usable: %s", why.c_str());
    return required ? PRM_ECONFIG : 0;
  }
  table_ = std::move(*t);
  return 0;
}

// Finds which table entry this process is, either from the configured number or by matching the
// bound port and the host's addresses. It needs endpoint_ already bound and table_ loaded.
int Engine::resolveLocalNode(const EnvSettings& env) {
  const uint16_t port = endpoint_->port();
  if (env.localNode >= 0) {
    const auto& eps = table_.endpointsOf(env.localNode);
    if (eps.empty()) {
      trace_.line(1, "local node %d is not in the node table %s", env.localNode, tablePath_.c_str());
      return PRM_ENOLOCAL;
    }
    // A node may be listed with several endpoints; one with the bound port is enough.
    if (std::none_of(eps.begin(), eps.end(), [&](const Endpoint& e) { return e.port == port; })) {
      trace_.line(1, "local node %d is not listed with port %u", env.localNode, port);
      return PRM_ECONFIG;
    }
    localNode_ = env.localNode;
  } else {
    // A set of nodes, not of endpoints: a node listed with two addresses of this host counts once.
    // Two different nodes matching is an error, since there is no ground for choosing between
    // them.
    std::set<int> found;
    for (const auto& [node, eps] : table_.nodes())
      for (const auto& e : eps)
        if (e.port == port && addressIsLocal(e.address)) found.insert(node);
    if (found.size() != 1) {
      trace_.line(1, "%s node of this host with port %u in %s", found.empty() ? "no" : "more than one",
                  port, tablePath_.c_str());
      return PRM_ENOLOCAL;
    }
    localNode_ = *found.begin();
  }
  // The endpoint is given the first address listed for this node. Receivers identify a sender by
  // its address in tokenAt, so the source has to be one that the table knows.
  endpoint_->setSource(table_.endpointsOf(localNode_).front().address);
  return 0;
}

// The first open builds the key, socket and link. A later open of the other side reuses them and
// adds just its own flag and callback, so the port, key and trace settings of the second request
// are not looked at.
int Engine::open(const OpenRequest& req, int* selectFd) {
  Scope scope(*this);
  // Simple and Src opens both count as the peer side and exclude each other; a Drc open can stand
  // beside either.
  const bool peer = req.kind != InitKind::kDrc;
  if (link_) {
    if ((peer && peerOpen()) || (!peer && drcOpen_)) return fail(PRM_EALREADY);
    // The management side was opened first, when a missing table was tolerated and no local node
    // was looked up. Peer messaging needs both, so they are required now, using the table path
    // from the first open.
    if (peer && localNode_ < 0) {
      if (int rc = loadTable(true)) return fail(rc);
      if (int rc = resolveLocalNode(req.env)) return fail(rc);
    }
  } else {
    trace_.open(req.env.traceFile);
    tablePath_ = req.env.nodeTablePath;
    if (req.env.localNodeInvalid) {
      trace_.line(1, "KZ_PRM_LOCAL_NODE is not a node number 0..65535");
      return fail(PRM_ECONFIG);
    }
    if (int rc = loadTable(peer)) return fail(rc);
    if (!req.env.keyFilePath.empty()) {
      std::string why;
      key_ = DomainKey::load(req.env.keyFilePath, &why);
      if (!key_) {
        trace_.line(1, "%s", why.c_str());
        return fail(PRM_ECONFIG);
      }
      keyFile_ = req.env.keyFilePath;
      keyStamp_ = stampOf(keyFile_);
    }
    // Built in a local variable and moved to endpoint_ once bound, so a bind that fails leaves no
    // half-open endpoint behind.
    auto ep = std::make_unique<UdpEndpoint>();
    long port = 0;
    bool numeric = parsePort(req.portArg, &port);
    // A socket handed in is already bound, so its own port counts. A numeric port argument must
    // agree with it; a service name is not compared.
    if (req.adoptFd >= 0) {
      if (int err = ep->adopt(req.adoptFd)) return fail(err);
      if (numeric && port != ep->port()) {
        trace_.line(1, "socket handed in is bound to port %u, not %ld", ep->port(), port);
        return fail(PRM_EINVAL);
      }
    } else {
      if (!numeric) {
        // A name is looked up in the services database first, then replaced by the configured
        // node's first port in the table. s_port comes in network byte order.
        if (servent* se = getservbyname(req.portArg.c_str(), "udp")) {
          port = ntohs(static_cast<uint16_t>(se->s_port));
        } else if (req.env.localNode >= 0 && table_.contains(req.env.localNode)) {
          port = table_.endpointsOf(req.env.localNode).front().port;
        } else {
          trace_.line(1, "no udp service \"%s\"", req.portArg.c_str());
          return fail(PRM_ENOSERVICE);
        }
      }
      if (int err = ep->open(static_cast<uint16_t>(port))) {
        trace_.line(1, "cannot bind udp port %ld: %s", port, strerror(err));
        return fail(err == EADDRINUSE ? PRM_EPORTINUSE : err);
      }
    }
    endpoint_ = std::move(ep);
    if (peer) {
      // The lookup asks endpoint_ for its port, so it has to follow the move above. On failure the
      // endpoint and key are undone again, as link_ is not yet set and the next open starts from
      // the beginning.
      if (int rc = resolveLocalNode(req.env)) {
        endpoint_.reset();
        key_.reset();
        keyFile_.clear();
        return fail(rc);
      }
    }
    // The other methods test link_ to learn whether the engine is open, so it is created after the
    // steps that can fail.
    link_ = std::make_unique<OutboundLink>(*endpoint_, req.env.faults, stats_);
    unitMs_ = req.env.timeUnitMs;
    char keying[96];
    if (key_)
      std::snprintf(keying, sizeof keying, "keyed datagrams (domain key %016llx from %s)",
                    static_cast<unsigned long long>(key_->id()), req.env.keyFilePath.c_str());
    else
      std::snprintf(keying, sizeof keying, "plain datagrams (no domain key)");
    trace_.line(1, "open on udp port %u as node %d, boot %llu, %s%s", endpoint_->port(), localNode_,
                static_cast<unsigned long long>(boot_), keying, req.env.faults.any() ? ", test faults on" : "");
  }
  // Both peer kinds share peerCallback_, but Simple alone sets simpleOpen_, which makes
  // holdsFailures() drop a failed peer message instead of keeping it for tryAgain or giveUp.
  switch (req.kind) {
    case InitKind::kSimple: simpleOpen_ = true; peerCallback_ = req.callback; break;
    case InitKind::kSrc: srcOpen_ = true; peerCallback_ = req.callback; break;
    case InitKind::kDrc: drcOpen_ = true; drcCallback_ = req.callback; break;
  }
  // Both sides get the same descriptor, since they share the endpoint.
  if (selectFd) *selectFd = endpoint_->selectFd();
  return 0;
}

// All arguments are checked before any is stored, so a refused call changes nothing. A total of 0
// means no separate overall limit.
int Engine::setRetry(int intervalSecs, int intervals, int totalSecs, int sendWindow) {
  if (intervalSecs < 1 || intervals < 1 || totalSecs < 0 || sendWindow < 1) return fail(PRM_EINVAL);
  intervalUnits_ = intervalSecs;
  intervals_ = intervals;
  totalUnits_ = totalSecs;
  window_ = std::min(sendWindow, kMaxWindow);
  return 0;
}

int Engine::setRetryMs(int64_t intervalMs, int64_t intervals, int64_t totalMs, int sendWindow) {
  if (intervalMs < 1 || intervals < 1 || totalMs < 0 || sendWindow < 1) return fail(PRM_EINVAL);
  // One unit is now a millisecond, so the counts stored below are taken as they are. limitMs()
  // multiplies by this unit.
  unitMs_ = 1;
  intervalUnits_ = intervalMs;
  intervals_ = intervals;
  totalUnits_ = totalMs;
  window_ = std::min(sendWindow, kMaxWindow);
  return 0;
}

int Engine::setParameter(const std::string& name, long value) {
  if (name != "mtu" && name != "removeFlagMask") return fail(PRM_EINVAL);
  parameters_[name] = value;
  return 0;
}

// How long a message may stay unacknowledged. Five intervals of 2000 ms give 10000; a total of
// 8000 ms shortens that to 8000, while a total of 20000 changes nothing.
int64_t Engine::limitMs() const {
  int64_t limit = intervals_ * intervalMs();
  if (totalUnits_ > 0) limit = std::min(limit, totalUnits_ * unitMs_);
  return limit;
}

// Tells whether an expired message stays queued as held, waiting for the caller's tryAgain or
// giveUp. That is so for management-domain nodes, and for peers unless the open was Simple.
bool Engine::holdsFailures(int32_t token) const {
  return tokenDomain(token) != 0 || !simpleOpen_;
}

// Peer tokens are checked against the range and the node table, management-domain tokens against
// the nodes added with addDrcNode.
bool Engine::knownToken(int32_t token) const {
  if (tokenDomain(token) == 0) return token >= 0 && token < kPrmMaxNodes && table_.contains(token);
  return drcNodes_.count(token) != 0;
}

// Management-domain nodes are stored as bare addresses and are reached on the same port as our
// own. An unknown node, or one whose addresses were all removed, gives an empty list, which
// transmit treats as a lost datagram.
std::vector<Endpoint> Engine::endpointsOf(int32_t token) const {
  if (tokenDomain(token) == 0) return table_.endpointsOf(token);
  std::vector<Endpoint> eps;
  auto it = drcNodes_.find(token);
  if (it != drcNodes_.end())
    for (uint32_t a : it->second.addresses) eps.push_back(Endpoint{a, endpoint_->port()});
  return eps;
}

// Finds the sender's token from its address, or -1. The domain is part of the key, so one address
// can be a managed node and a server at once. While the peer side is closed, no peer sender is
// recognised.
int32_t Engine::tokenAt(int viewDomain, const Endpoint& from) const {
  if (viewDomain == 0) return peerOpen() ? table_.nodeAt(from) : -1;
  auto it = drcByEndpoint_.find({viewDomain, from});
  return it == drcByEndpoint_.end() ? -1 : it->second;
}

// Must run after every change to a node's addresses, or tokenAt would still answer from the old
// ones. Clearing first makes removed addresses disappear.
void Engine::rebuildDrcIndex() {
  drcByEndpoint_.clear();
  for (const auto& [token, n] : drcNodes_)
    for (uint32_t a : n.addresses)
      drcByEndpoint_[{tokenDomain(token), Endpoint{a, endpoint_->port()}}] = token;
}

// Queues one message for several nodes. Every destination is checked before anything is queued, so
// an error means that no node gets it. A return of 0 says that it was queued; the outcome for each
// node comes through the callback.
int Engine::send(std::span<const int32_t> tokens, std::span<const uint8_t> bytes, int32_t handle,
                 uint32_t flags) {
  Scope scope(*this);
  if (!link_) return fail(PRM_ENOTINIT);
  if (bytes.size() > wire::kMaxPayload) {
    trace_.line(1, "send of %zu bytes refused: more than %zu", bytes.size(), wire::kMaxPayload);
    return fail(PRM_EMSGSIZE);
  }
  if (tokens.empty()) return fail(PRM_EINVAL);
  std::vector<int32_t> dests;
  for (int32_t t : tokens) {
    if (tokenDomain(t) == 0 && !peerOpen()) return fail(PRM_ENOTINIT);
    if (!knownToken(t)) {
      trace_.line(1, "send to node %d refused: not in the node table", t);
      return fail(PRM_EBADNODE);
    }
    // A token named twice gets one copy: {4, 4, 7} makes two destinations, and remaining starts at
    // 2.
    if (std::find(dests.begin(), dests.end(), t) == dests.end()) dests.push_back(t);
  }
  // One job is shared by all the queues, so the bytes are stored once. remaining counts the
  // destinations not yet settled and is reported with each result.
  auto job = std::make_shared<SendJob>();
  job->handle = handle;
  job->flags = flags;
  job->bytes.assign(bytes.begin(), bytes.end());
  job->remaining = static_cast<int>(dests.size());
  for (int32_t t : dests) {
    SendQueue& q = queues_[t];
    q.push(job);
    fillAndSend(t, q);
  }
  return 0;
}

// Sends one message in a datagram of its own. With "again" false, firstMs is set anew and the
// retry limit counts from now; tryAgain relies on this.
void Engine::transmit(int32_t token, SendQueue& queue, SendCopy& copy, bool again) {
  const int64_t n = now();
  ++copy.sends;
  copy.lastMs = n;
  if (!again) copy.firstMs = n;
  if (again) ++stats_.retransmissions;
  auto eps = endpointsOf(token);
  if (eps.empty()) return;  // no address now: counts as a lost datagram
  // Each send moves on to the next address: with two addresses, sends 1, 2 and 3 use entries 0, 1
  // and 0, so a resend tries another path.
  const Endpoint& to = eps[(copy.sends - 1) % eps.size()];
  wire::DataHeader h;
  h.common = commonFor(token);
  h.seq = copy.seq;
  h.base = queue.base();
  h.flags = copy.job->flags;
  h.length = static_cast<uint32_t>(copy.job->bytes.size());
  uint8_t header[wire::kDataHeaderSize];
  wire::encodeDataHeader(h, header);
  sendDatagram(to, header, copy.job->bytes);
  if (trace_.on(2))
    trace_.line(2, "data seq %u base %u (%u bytes) to %d at %s, send %u", h.seq, h.base, h.length, token,
                endpointText(to).c_str(), copy.sends);
}

// Sends a run of consecutive messages in one of three forms: a single one without acks goes
// through transmit(), several go as a bundle, and owed acks turn either into the form that carries
// acks in front of the records.
void Engine::transmitDatagram(int32_t token, SendQueue& queue, const std::vector<SendQueue::Iter>& copies,
                              bool again) {
  if (copies.empty()) return;
  // Acks owed to the node ride along, except on a resend: a node that does
  // not take them (an older build) still gets the data then.
  OwedAcks* owed = nullptr;
  if (!again && !copies.front()->held) {
    auto oi = owed_.find(token);
    if (oi != owed_.end() && !oi->second.seqs.empty() && !noPiggyback_.count(token)) owed = &oi->second;
  }
  // Records carry at most kMaxPayload bytes with their headers: a message that
  // fills a plain datagram alone leaves its acks to go by themselves.
  if (owed) {
    size_t records = 0;
    for (auto it : copies) records += wire::kRecordHeaderSize + it->job->bytes.size();
    if (records > wire::kMaxPayload) owed = nullptr;
  }
  if (copies.size() == 1 && !owed) {
    transmit(token, queue, *copies.front(), again);
    return;
  }
  // Messages that waited behind the datagram in flight go out together.
  const int64_t n = now();
  // The same bookkeeping as in transmit(). All copies get the same lastMs, so they fall due
  // together and pump() can bundle them again.
  for (auto it : copies) {
    ++it->sends;
    it->lastMs = n;
    if (!again) it->firstMs = n;
  }
  if (again) ++stats_.retransmissions;
  auto eps = endpointsOf(token);
  // The owed acks have not been touched yet at this point, so they stay owed and flushOwedAcks()
  // sends them.
  if (eps.empty()) return;
  const Endpoint& to = eps[(copies.front()->sends - 1) % eps.size()];
  // The offset of the first record. With acks on board, each adds 4 bytes to the header, so three
  // acks move the records back by 12 bytes.
  size_t at = owed ? wire::kAckedDataHeaderSize + 4 * owed->seqs.size() : wire::kBundleHeaderSize;
  size_t size = at;
  for (auto it : copies) size += wire::kRecordHeaderSize + it->job->bytes.size();
  bundle_.resize(size);
  if (owed) {
    wire::encodeAckedDataHeader(commonFor(token), owed->boot, owed->seqs, static_cast<uint16_t>(copies.size()),
                                bundle_.data());
    stats_.acksSent += owed->seqs.size();
    if (trace_.on(2))
      trace_.line(2, "%zu acks to %d ride on data, seq %u..%u", owed->seqs.size(), token, owed->seqs.front(),
                  owed->seqs.back());
    // Cleared so that flushOwedAcks() does not send the same acks again. The header and the trace
    // line read the list, so this has to come after both.
    owed->seqs.clear();
  } else {
    wire::encodeBundleHeader(commonFor(token), static_cast<uint16_t>(copies.size()), bundle_.data());
  }
  const uint32_t base = queue.base();
  // Records follow one another without gaps, each a header and then its bytes. The size computed
  // above uses the same sum, so "at" ends exactly at the end of bundle_.
  for (auto it : copies) {
    wire::DataHeader h;
    h.seq = it->seq;
    h.base = base;
    h.flags = it->job->flags;
    h.length = static_cast<uint32_t>(it->job->bytes.size());
    wire::encodeRecordHeader(h, bundle_.data() + at);
    at += wire::kRecordHeaderSize;
    std::copy(it->job->bytes.begin(), it->job->bytes.end(), bundle_.begin() + static_cast<std::ptrdiff_t>(at));
    at += it->job->bytes.size();
  }
  sendDatagram(to, bundle_, {});
  if (trace_.on(2))
    trace_.line(2, "data seq %u..%u base %u (%zu messages) to %d at %s, send %u", copies.front()->seq,
                copies.back()->seq, base, copies.size(), token, endpointText(to).c_str(), copies.front()->sends);
}

// While holding, new messages and acks gather until flush(). Switching the hold off sends what has
// gathered when the outermost call ends.
int Engine::holdOutput(bool on) {
  Scope scope(*this);
  if (holding_ && !on) flushing_ = true;
  holding_ = on;
  return 0;
}

// Just marks the call; leave() does the sending. The hold itself stays on for the calls that
// follow.
int Engine::flush() {
  Scope scope(*this);
  if (!link_) return fail(PRM_ENOTINIT);
  flushing_ = true;
  return 0;
}

// Tells whether a flush would have something to do: messages noted for sending, datagrams still in
// the link, owed acks, or a readiness signal that no longer matches whether messages wait.
bool Engine::outputHeld() const {
  if (!toFill_.empty() || (link_ && (link_->queued() > 0 || link_->hasHeld()))) return true;
  if (endpoint_ && endpoint_->messagesWaitingSignalled() != messagesWaiting()) return true;
  for (const auto& [token, owed] : owed_)
    if (!owed.seqs.empty()) return true;
  return false;
}

void Engine::fillHeld() {
  // Taken first: filling may not add to the list, but a callback run later might.
  std::vector<int32_t> tokens;
  tokens.swap(toFill_);
  for (int32_t t : tokens)
    if (auto qi = queues_.find(t); qi != queues_.end()) fillAndSend(t, qi->second);
  tokens.clear();
  if (toFill_.empty()) toFill_.swap(tokens);  // keep the capacity
}

// The common path for new messages into a node's window, called after a send and after whatever
// may have made room: an ack, an expiry, a purge or a giveUp. For a suspended node the messages
// simply stay queued.
void Engine::fillAndSend(int32_t token, SendQueue& queue) {
  if (auto it = drcNodes_.find(token); it != drcNodes_.end() && it->second.suspended) return;
  if (holding_ && !flushing_) {
    // Remembers the token once, however many messages are added; fillHeld() comes back to it at
    // the flush.
    if (std::find(toFill_.begin(), toFill_.end(), token) == toFill_.end()) toFill_.push_back(token);
    return;
  }
  // A wider window bundles fewer messages each, so that what is in flight
  // stays within what a receiver keeps of early messages.
  const std::size_t perDatagram =
      bundles() ? std::clamp<std::size_t>(RecvStream::kReorderLimit / static_cast<std::size_t>(window_), 1,
                                          wire::kMaxBundle)
                : 1;
  // Each inner list becomes one datagram. The payload limit is passed along with the record header
  // size, so that the headers count against it.
  for (const auto& copies : queue.fillDatagrams(window_, perDatagram, wire::kMaxPayload, wire::kRecordHeaderSize))
    transmitDatagram(token, queue, copies, false);
}

// The time-driven part, run from both retry() and recvFrom(): expires overdue messages, resends
// those that are due, then fills the window. Results are queued rather than delivered here, so no
// callback can change queues_ while the loop walks it.
void Engine::pump() {
  const int64_t n = now();
  const int64_t limit = limitMs();
  for (auto qi = queues_.begin(); qi != queues_.end();) {
    const int32_t token = qi->first;
    SendQueue& q = qi->second;
    auto dn = drcNodes_.find(token);
    if (dn != drcNodes_.end() && dn->second.suspended) {
      ++qi;
      continue;
    }
    std::vector<SendQueue::Iter> resend, expired;
    q.collectDue(n, intervalMs(), limit, &resend, &expired);
    for (auto it : expired) {
      // Keeps its own reference to the job, because erase(it) below destroys the copy and the job
      // is still read after that.
      auto job = it->job;
      trace_.line(1, "message for node %d, handle %d, seq %u not acknowledged after %u sends", token,
                  job->handle, it->seq, it->sends);
      // A held copy still counts as a destination, so remaining is not lowered until giveUp. With
      // two unsettled destinations and one expiring, the result says 2 when held and 1 when
      // dropped.
      if (holdsFailures(token)) {
        it->held = true;
        results_.push_back({token, job->handle, PRM_RC_FAILED, ETIMEDOUT, job->remaining});
      } else {
        q.erase(it);
        --job->remaining;
        results_.push_back({token, job->handle, PRM_RC_FAILED, ETIMEDOUT, job->remaining});
      }
    }
    // What went out in one datagram is due together and goes out together
    // again, as long as its sequence numbers still follow on: one settled or
    // purged in between leaves a gap that a bundle cannot carry.
    for (std::size_t i = 0; i < resend.size();) {
      // Collects the longest run from one datagram with unbroken numbers. If 5, 6, 7 and 8 went
      // out together and 7 has been settled, 5 and 6 are resent as one bundle and 8 by itself.
      std::vector<SendQueue::Iter> one{resend[i++]};
      while (i < resend.size() && resend[i]->datagram == one.front()->datagram &&
             resend[i]->seq == one.back()->seq + 1 && one.size() < wire::kMaxBundle)
        one.push_back(resend[i++]);
      transmitDatagram(token, q, one, true);
    }
    // Messages erased above may have made room in the window.
    fillAndSend(token, q);
    ++qi;
  }
}

int Engine::purge(int32_t handle) {
  Scope scope(*this);
  for (auto& [token, q] : queues_)
    if (q.purge(handle) > 0) fillAndSend(token, q);
  // Results queued but not yet delivered are dropped as well, or the callback would still hear of
  // a handle the caller has just purged.
  std::erase_if(results_, [&](const PrmResult_t& r) { return r.ApplHandle == handle; });
  return 0;
}

// The call for the caller's timer. The table is reread before the resends, so that they already go
// to changed addresses.
int Engine::retry() {
  Scope scope(*this);
  if (!link_) return fail(PRM_ENOTINIT);
  maybeReloadTable();
  pump();
  doHeartbeats();
  return 0;
}

// Counts copies, not messages: one message queued for three nodes counts three times.
int Engine::waiting() const {
  size_t n = 0;
  for (const auto& [token, q] : queues_) n += q.size();
  return static_cast<int>(std::min<size_t>(n, INT_MAX));
}

// Fills in the time until pump() next has work, with tv_sec -1 for none.
int Engine::nextTime(timeval* delay) const {
  if (!delay) return -1;
  int64_t best = -1;
  const int64_t interval = intervalMs(), limit = limitMs();
  for (const auto& [token, q] : queues_) {
    auto dn = drcNodes_.find(token);
    // pump() skips suspended queues too. Counting them would return a delay of zero again and
    // again for a message that nothing resends.
    if (dn != drcNodes_.end() && dn->second.suspended) continue;
    int64_t due = q.nextDue(interval, limit);
    if (due >= 0 && (best < 0 || due < best)) best = due;
  }
  const int64_t n = now();
  // Datagrams still in the link have no due time in the queues, so the wait is cut to at most 50
  // ms while there are some.
  if (link_ && link_->hasHeld() && (best < 0 || best > n + 50)) best = n + 50;
  if (best < 0) {
    delay->tv_sec = -1;
    delay->tv_usec = 0;
    return 0;
  }
  // An overdue time gives 0, not a negative delay. 1250 ms ahead becomes 1 s and 250000 us.
  int64_t d = std::max<int64_t>(0, best - n);
  delay->tv_sec = static_cast<time_t>(d / 1000);
  delay->tv_usec = static_cast<suseconds_t>((d % 1000) * 1000);
  return 0;
}

// Returns 0 with a message, -1 with an error, or a status for a heartbeat, refused datagrams or no
// data. *length holds the buffer size on entry and the message size on return. Resends and
// heartbeats are driven from here as well, so a caller that keeps receiving keeps them going.
int Engine::recvFrom(int32_t* token, uint8_t* buffer, int* length, uint32_t* flags) {
  Scope scope(*this);
  int32_t sink = -1;
  if (!token) token = &sink;
  *token = -1;
  if (!link_) return fail(PRM_ENOTINIT);
  if (!length || *length < 0 || (!buffer && *length > 0)) return fail(PRM_EINVAL);
  maybeReloadKey();
  pump();
  doHeartbeats();
  // Refused datagrams are only counted and traced here: a flood of them must not
  // cost the caller a call each while real messages wait behind them.
  bool refused = false, heartbeat = false;
  refusedToken_ = -1;
  refusedByKey_ = false;
  // Stops as soon as a message is ready. One datagram may yield several messages; the others stay
  // in ready_, and the next calls return them without reading the socket.
  for (int i = 0; i < kDatagramsPerCall && ready_.empty(); ++i) {
    if (rxNext_ == rxCount_) {
      // Everything waiting (up to a batch) in one system call.
      int err = 0;
      // The batch outlives the call: datagrams behind the one that produced a message wait in rx_
      // for the next call. A new batch overwrites the slots, so it is read when all of the old one
      // has been handled.
      rxNext_ = rxCount_ = 0;
      int n = endpoint_->receiveMany(rx_.data(), kRxSlotSize, kRxSlots, rxSizes_, rxFrom_, &err);
      if (n < 0) return fail(err);
      if (n == 0) break;
      rxCount_ = n;
    }
    // Advanced before the datagram is handled, so that the early return for a bad one does not
    // bring it up again in the next call.
    const int slot = rxNext_++;
    const Endpoint from = rxFrom_[slot];
    ++stats_.datagramsReceived;
    const size_t size = std::min(rxSizes_[slot], kRxSlotSize);
    int32_t t = -1;
    switch (handleDatagram(std::span<const uint8_t>(rx_.data() + static_cast<size_t>(slot) * kRxSlotSize, size),
                           from, &t)) {
      case Inbound::kNothing: break;
      case Inbound::kRefused:
        refused = true;
        break;
      case Inbound::kHeartbeat:
        heartbeat = true;
        break;
      case Inbound::kBad:
        *token = t;
        *length = 0;
        return fail(PRM_BADMSG);
    }
  }
  if (ready_.empty()) {
    *length = 0;
    // A heartbeat outranks refusals seen in the same call; those still show in the counters and
    // the trace.
    if (heartbeat) {
      error_ = 0;
      return PRM_RECV_HEARTBEAT;
    }
    if (refused) {
      // The caller learns which node failed the key's check, so that it can say so.
      *token = refusedToken_;
      error_ = refusedByKey_ ? PRM_EKEYCHECK : PRM_EUNKNOWNSRC;
      return PRM_RECV_REFUSED;
    }
    error_ = PRM_NODATA;
    return PRM_RECV_NODATA;
  }
  Ready r = std::move(ready_.front());
  // Removed before the size check, so a message larger than the buffer is gone and will not be
  // offered again; its ack was already settled in acceptData. A buffer of wire::kMaxPayload bytes
  // holds whatever send() accepts.
  ready_.pop_front();
  *token = r.token;
  const size_t size = r.delivery.bytes.size();
  if (size > static_cast<size_t>(*length)) {
    trace_.line(1, "message of %zu bytes from node %d dropped: the receive buffer holds %d", size,
                r.token, *length);
    *length = 0;
    return fail(PRM_BADMSG);
  }
  if (size) std::copy(r.delivery.bytes.begin(), r.delivery.bytes.end(), buffer);
  *length = static_cast<int>(size);
  if (flags) *flags = r.delivery.flags;
  return 0;
}

// Counts every refusal but traces each kind at most once a second. If 500 of one kind arrive
// within a second, the first is traced, and the next line after that second mentions 499 more. A
// negative lastMs means that none has been traced yet.
Engine::Inbound Engine::refuse(Refusal why, const Endpoint& from, const char* format, ...) {
  if (why == Refusal::kUnknownSource)
    ++stats_.unknownSourceDropped;
  else
    ++stats_.unauthenticatedDropped;
  // The reason is the array index, so kCount, which handleDatagram uses as its "not set" value,
  // must not be passed here.
  RefusalTrace& rt = refusals_[static_cast<int>(why)];
  const int64_t n = now();
  if (rt.lastMs >= 0 && n - rt.lastMs < 1000) {
    ++rt.suppressed;
    return Inbound::kRefused;
  }
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (rt.suppressed)
    trace_.line(1, "datagram from %s refused: %s (and %llu more of this kind since the last such line)",
                endpointText(from).c_str(), text, static_cast<unsigned long long>(rt.suppressed));
  else
    trace_.line(1, "datagram from %s refused: %s", endpointText(from).c_str(), text);
  rt.lastMs = n;
  rt.suppressed = 0;
  return Inbound::kRefused;
}

// Checks a datagram against the domain key, going from the format to the key id to the
// authentication code, so that the reason given is the most telling one. On false, both *why and
// *verdict are set. Without a key of our own, plain datagrams pass and keyed ones are refused.
bool Engine::authentic(const wire::Decoded& d, const Endpoint& from, Inbound* verdict, Refusal* why) {
  if (!key_) {
    if (d.version == wire::kVersionKeyed) {
      *why = Refusal::kKeyedToPlain;
      *verdict = refuse(Refusal::kKeyedToPlain, from,
                        "it is keyed (domain key %016llx) and this node has no domain key (KZ_PRM_KEY_FILE)",
                        static_cast<unsigned long long>(d.keyId));
      return false;
    }
    return true;
  }
  if (d.version != wire::kVersionKeyed) {
    *why = Refusal::kPlainToKeyed;
    *verdict = refuse(Refusal::kPlainToKeyed, from,
                      "it is plain (its sender has no domain key) and this node takes keyed datagrams only");
    return false;
  }
  if (d.keyId != key_->id()) {
    *why = Refusal::kOtherKey;
    *verdict = refuse(Refusal::kOtherKey, from, "made with another domain key (%016llx; this node's is %016llx)",
                      static_cast<unsigned long long>(d.keyId), static_cast<unsigned long long>(key_->id()));
    return false;
  }
  if (!key_->verify(d.covered, d.mac)) {
    *why = Refusal::kBadMac;
    *verdict = refuse(Refusal::kBadMac, from, "its authentication code does not match the domain key");
    return false;
  }
  return true;
}

// Identifies the file's present content without reading it. Device and inode change when another
// file is moved into place, even one of equal size and time. A file that cannot be examined gives
// an empty stamp.
Engine::FileStamp Engine::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Reports how a node fares with the key check. It counts as failing from the first refusal until
// handleDatagram sees one pass and sets firstRefusedMs back to -1. A node without a verdict gets
// the defaults.
PrmKeyCheck Engine::keyCheck(int32_t token) const {
  PrmKeyCheck out{0, PRM_KEY_PASSED, 0, -1, -1};
  auto it = keyVerdicts_.find(token);
  if (it == keyVerdicts_.end()) return out;
  const KeyVerdict& kv = it->second;
  const int64_t n = now();
  if (kv.lastRefusedMs >= 0) out.refusedAgoMs = n - kv.lastRefusedMs;
  if (kv.passedMs >= 0) out.passedAgoMs = n - kv.passedMs;
  if (kv.firstRefusedMs >= 0) {
    out.failing = 1;
    out.reason = kv.reason;
    out.failingForMs = n - kv.firstRefusedMs;
  }
  return out;
}

// Looks at the key file at most once per kKeyCheckMs. It replaces a key but does not introduce or
// withdraw one: without a key from open() nothing happens, and an unusable new file leaves the
// present key in force.
void Engine::maybeReloadKey() {
  if (keyFile_.empty() || !key_) return;
  const int64_t n = now();
  if (n < nextKeyCheckMs_) return;
  nextKeyCheckMs_ = n + kKeyCheckMs;
  const FileStamp stamp = stampOf(keyFile_);
  if (stamp == keyStamp_) return;
  // Stored before loading, so an unusable file is traced once and not tried again until it changes
  // once more.
  keyStamp_ = stamp;
  std::string why;
  std::optional<DomainKey> fresh = DomainKey::load(keyFile_, &why);
  if (!fresh) {
    trace_.line(1, "the domain key file changed and is not taken (domain key %016llx stays): %s",
                static_cast<unsigned long long>(key_->id()), why.c_str());
    return;
  }
  // The file was rewritten with the same key. Keeping the verdicts and instance checks spares
  // every node a new challenge.
  if (fresh->id() == key_->id()) return;
  trace_.line(1, "domain key %016llx from %s replaces %016llx", static_cast<unsigned long long>(fresh->id()),
              keyFile_.c_str(), static_cast<unsigned long long>(key_->id()));
  key_ = std::move(fresh);
  // What the old key refused, and the instances it vouched for, say nothing now.
  keyVerdicts_.clear();
  checks_.clear();
}

// Takes one datagram through decoding, sender lookup, key check and addressing, then hands it to
// the method for its kind. The order is a rule: the steps below the key check act on the content,
// those above use it just to find and count the sender.
Engine::Inbound Engine::handleDatagram(std::span<const uint8_t> bytes, const Endpoint& from,
                                       int32_t* token) {
  wire::Decoded d = wire::decode(bytes);
  if (d.error != wire::DecodeError::kNone) {
    int32_t t = tokenAt(0, from);
    // A datagram that does not decode has no usable domain, so all three views are searched for
    // its address. From a known node it is reported as bad, which ends recvFrom with an error;
    // from a stranger it is merely refused.
    for (int view = 1; t < 0 && view <= 2; ++view) t = tokenAt(view, from);
    if (t < 0)
      return refuse(Refusal::kUnknownSource, from, "%zu bytes from an address that is not a node of the tables",
                    bytes.size());
    ++stats_.malformedDropped;
    trace_.line(1, "datagram of %zu bytes from node %d (%s) dropped: %s", bytes.size(), t,
                endpointText(from).c_str(), wire::decodeErrorText(d.error));
    *token = t;
    return Inbound::kBad;
  }
  const wire::Common& c = d.common();
  const int view = viewOfWireDomain(c.domain);
  const int32_t t = tokenAt(view, from);
  if (t < 0)
    return refuse(Refusal::kUnknownSource, from, "not a node of the %s tables",
                  view == 0 ? "peer-domain" : "management-domain");
  // Nothing a datagram says is believed before the key vouches for it.
  Refusal why = Refusal::kCount;
  if (Inbound verdict = Inbound::kRefused; !authentic(d, from, &verdict, &why)) {
    if (view == 0) {
      KeyVerdict& kv = keyVerdicts_[t];
      const int64_t n = now();
      // Marks the start of an unbroken run of refusals. Later ones move lastRefusedMs alone, so
      // that keyCheck() can tell how long the node has been failing.
      if (kv.firstRefusedMs < 0) kv.firstRefusedMs = n;
      kv.lastRefusedMs = n;
      kv.reason = why == Refusal::kOtherKey       ? PRM_KEY_OTHER_KEY
                  : why == Refusal::kBadMac       ? PRM_KEY_BAD_MAC
                  : why == Refusal::kPlainToKeyed ? PRM_KEY_SENDER_PLAIN
                                                  : PRM_KEY_LOCAL_PLAIN;
      refusedToken_ = t;
      refusedByKey_ = true;
    } else {
      keyRefused(t, why);
    }
    return verdict;
  }
  if (view == 0) {
    KeyVerdict& kv = keyVerdicts_[t];
    kv.firstRefusedMs = -1;
    kv.passedMs = now();
  }
  // Asked of keyed datagrams alone, since commonFor() puts 0 as the source in plain ones. The
  // address must belong to the node the header names: one naming node 5 from node 7's address is
  // refused.
  if (key_ && view == 0 && c.srcNode != t)
    return refuse(Refusal::kWrongSender, from, "it names node %u as its sender, and the address is node %d's",
                  c.srcNode, t);
  *token = t;
  if (view != 0) {
    auto dn = drcNodes_.find(t);
    // Dropped without an ack, so a sender goes on resending its data and can still deliver it
    // after the node is resumed.
    if (dn != drcNodes_.end() && dn->second.suspended) {
      trace_.line(2, "datagram from management-domain node 0x%x dropped: suspended", static_cast<unsigned>(t));
      return Inbound::kNothing;
    }
    if (d.kind == wire::Kind::kHeartbeat) return handleHeartbeat(t, from, d);
  } else if (d.kind == wire::Kind::kHeartbeat) {
    // Heartbeats belong to the management domain; one that claims the peer domain counts as
    // malformed.
    ++stats_.malformedDropped;
    return Inbound::kBad;
  }
  // Catches a sender whose table gives our address to another node, say 5 while we are 3.
  // Acknowledging such a message would tell the sender that node 5 has it. Management-domain
  // datagrams carry 0 here and are not compared.
  if (view == 0 && c.dstNode != localNode_) {
    ++stats_.malformedDropped;
    trace_.line(1, "datagram from node %d dropped: addressed to node %u, this is node %d", t, c.dstNode,
                localNode_);
    return Inbound::kBad;
  }
  switch (d.kind) {
    case wire::Kind::kAck:
    case wire::Kind::kAckBundle: {
      const uint32_t one[1] = {d.ack.seq};
      takeAcks(t, d.ack.ackedBoot,
               d.kind == wire::Kind::kAck ? std::span<const uint32_t>(one) : std::span<const uint32_t>(d.ackSeqs));
      return Inbound::kNothing;
    }
    case wire::Kind::kChallenge:
      answerChallenge(t, from, d.challenge);
      return Inbound::kNothing;
    case wire::Kind::kResponse:
      takeResponse(t, d.response);
      return Inbound::kNothing;
    case wire::Kind::kHeartbeat:
      return Inbound::kNothing;  // taken above
    case wire::Kind::kData:
    case wire::Kind::kDataBundle:
    case wire::Kind::kDataAcked:
      if (view != 0 && !drcReachable(t)) {
        // Not taken (nor acknowledged) before its heartbeat made the node
        // reachable: the caller learns of the node before its messages, and
        // the resend brings them.
        if (d.kind == wire::Kind::kDataAcked) takeAcks(t, d.ack.ackedBoot, d.ackSeqs);
        trace_.line(2, "data from management-domain node 0x%x left for its resend: not reachable yet",
                    static_cast<unsigned>(t));
        return Inbound::kNothing;
      }
      if (d.kind == wire::Kind::kDataAcked) noPiggyback_.erase(t);  // it takes acks on data too
      // With a key, data is accepted just from the instance the node has proved to be its current
      // one; other data waits for the answer to a challenge. Without a key there is no such proof,
      // and data is accepted directly.
      if (key_ && !checks_[t].accepts(c.boot)) {
        holdAndChallenge(t, bytes, from, c.boot);
      } else {
        acceptData(t, from, d);
      }
      // Taken after the data on purpose: settling acks can open the window and send new messages
      // at once, and the acks just owed for this data can ride on them.
      if (d.kind == wire::Kind::kDataAcked) takeAcks(t, d.ack.ackedBoot, d.ackSeqs);
      return Inbound::kNothing;
  }
  return Inbound::kNothing;
}

void Engine::takeAcks(int32_t t, uint64_t ackedBoot, std::span<const uint32_t> seqs) {
  // An ack is about this instance's own message (ackedBoot, seq), which no
  // earlier datagram can acknowledge anew: it needs no verified sender.
  ++stats_.acksReceived;
  if (ackedBoot != boot_) return;  // for an earlier instance of ours
  auto qi = queues_.find(t);
  if (qi == queues_.end()) return;
  bool settled = false;
  for (uint32_t seq : seqs) {
    auto job = qi->second.acknowledge(seq);
    if (!job) continue;  // a repeated ack
    settled = true;
    --job->remaining;
    if (trace_.on(2))
      trace_.line(2, "ack seq %u from node %d, handle %d, %d uses left", seq, t, job->handle, job->remaining);
    // Queued, not delivered: the callback runs in leave(), when the queues are no longer being
    // worked on.
    results_.push_back({t, job->handle, PRM_SUCCESS, 0, job->remaining});
  }
  // Filled once after the whole list, so that the room made by several acks can be used by one
  // bundle instead of many small datagrams.
  if (settled) fillAndSend(t, qi->second);
}

// Splits the list into datagrams of at most kMaxAckBundle numbers. A single ack goes in the simple
// form, so a list one longer than the limit becomes a full bundle and a simple ack.
void Engine::sendAcks(const Endpoint& to, int32_t t, uint64_t ackedBoot, std::span<const uint32_t> acks) {
  for (std::size_t i = 0; i < acks.size();) {
    const std::size_t count = std::min(acks.size() - i, wire::kMaxAckBundle);
    if (count == 1) {
      wire::Ack a;
      a.common = commonFor(t);
      a.ackedBoot = ackedBoot;
      a.seq = acks[i];
      uint8_t bytes[wire::kAckSize];
      wire::encodeAck(a, bytes);
      ++stats_.acksSent;
      sendDatagram(to, bytes, {});
    } else {
      uint8_t bytes[wire::kAckBundleHeaderSize + 4 * wire::kMaxAckBundle];
      wire::encodeAckBundle(commonFor(t), ackedBoot, acks.subspan(i, count), bytes);
      ++stats_.acksSent;
      sendDatagram(to, std::span<const uint8_t>(bytes, wire::kAckBundleHeaderSize + 4 * count), {});
    }
    i += count;
  }
}

// Sends to the address the data came from, not to one chosen in turn from the node's list, and
// empties the list so that nothing is acknowledged twice over.
void Engine::flushOwed(int32_t t, OwedAcks& owed) {
  if (owed.seqs.empty()) return;
  sendAcks(owed.to, t, owed.boot, owed.seqs);
  owed.seqs.clear();
}

void Engine::flushOwedAcks() {
  for (auto& [t, owed] : owed_) flushOwed(t, owed);
}

// Feeds each message of a datagram to the node's stream and queues what the stream releases, then
// decides how the acks go back. It is reached directly from handleDatagram, or from takeResponse
// for data that had to wait.
void Engine::acceptData(int32_t t, const Endpoint& from, const wire::Decoded& d) {
  RecvStream& stream = streams_[t];
  const int64_t n = now();
  std::vector<uint32_t> acks;
  bool duplicate = false;
  auto take = [&](const wire::DataHeader& h, std::span<const uint8_t> payload) {
    RecvStream::Outcome out = stream.accept(h, payload, n);
    switch (out.verdict) {
      case RecvStream::Verdict::kStale:
        trace_.line(1, "data seq %u from node %d dropped: from an instance since replaced", h.seq, t);
        break;
      case RecvStream::Verdict::kDuplicate:
        duplicate = true;
        ++stats_.duplicatesDropped;
        trace_.line(2, "data seq %u from node %d already delivered", h.seq, t);
        break;
      case RecvStream::Verdict::kTooFarAhead:
        trace_.line(1, "data seq %u from node %d dropped: too far ahead of %u", h.seq, t, stream.expected());
        break;
      default:
        break;
    }
    // One message may release several: when it fills a gap, the early ones kept behind it follow
    // in the same outcome.
    for (auto& del : out.deliver) {
      ++stats_.messagesDelivered;
      ready_.push_back(Ready{t, std::move(del)});
    }
    acks.insert(acks.end(), out.acks.begin(), out.acks.end());
  };
  if (d.kind == wire::Kind::kDataBundle || d.kind == wire::Kind::kDataAcked) {
    for (const auto& r : d.records) take(r.header, std::span<const uint8_t>(r.bytes, r.header.length));
  } else {
    take(d.data, d.payload);
  }
  if (acks.empty()) return;
  const uint64_t boot = d.data.common.boot;
  OwedAcks& owed = owed_[t];
  // An entry holds one instance and one address. Acks owed for another have to leave first; sent
  // under the new boot they would not match the instance that numbered those messages.
  if (!owed.seqs.empty() && (owed.boot != boot || !(owed.to == from))) flushOwed(t, owed);
  if (!deferAcks() || duplicate) {
    // A resent datagram means our ack was lost, or the node does not take
    // acks on data (an older build): answer at once, and in the plain kinds.
    if (duplicate && deferAcks()) noPiggyback_.insert(t);
    // Acks already owed to the same instance and address leave in the same flush.
    owed.seqs.insert(owed.seqs.end(), acks.begin(), acks.end());
    owed.boot = boot;
    owed.to = from;
    flushOwed(t, owed);
    return;
  }
  // The acks of one datagram go back in one, on data to the node when some
  // is sent before the end of this call into the library (or, held, before
  // the flush), else alone.
  owed.boot = boot;
  owed.to = from;
  owed.seqs.insert(owed.seqs.end(), acks.begin(), acks.end());
  // Sent once a full bundle has gathered, so the list does not keep growing during a long hold.
  if (owed.seqs.size() >= wire::kMaxAckBundle) flushOwed(t, owed);
}

// Keeps data from an instance not yet verified and asks the node which instance it is. The raw
// bytes are copied because the receive slot is overwritten by the next batch; takeResponse decodes
// them again.
void Engine::holdAndChallenge(int32_t t, std::span<const uint8_t> bytes, const Endpoint& from, uint64_t boot) {
  InstanceCheck& ic = checks_[t];
  const int64_t n = now();
  // When no more can be kept, the datagram is dropped without an ack, so the sender's resend
  // brings it back. The challenge below is considered all the same.
  if (!ic.hold(std::vector<uint8_t>(bytes.begin(), bytes.end()), from, n))
    trace_.line(2, "data from node %d instance %llu dropped: %zu datagrams already wait for its instance", t,
                static_cast<unsigned long long>(boot), ic.held());
  const uint64_t nonce = freshNonce();
  // Not every held datagram causes a challenge. When none is due, the nonce just drawn goes
  // unused.
  if (!ic.challengeDue(n, nonce)) return;
  wire::Challenge ch;
  ch.common = commonFor(t);
  ch.nonce = nonce;
  uint8_t fixed[wire::kChallengeSize];
  wire::encodeChallenge(ch, fixed);
  ++stats_.challengesSent;
  sendDatagram(from, fixed, {});
  trace_.line(ic.verified() ? 1 : 2, "node %d sent data as instance %llu%s: asking it for its current instance", t,
              static_cast<unsigned long long>(boot), ic.verified() ? ", not the one verified" : "");
}

// Returns the nonce together with our boot, which commonFor() fills in, and the base from which
// our messages to that node run. With no queue for the node the base is 1.
void Engine::answerChallenge(int32_t t, const Endpoint& from, const wire::Challenge& challenge) {
  wire::Response r;
  r.common = commonFor(t);
  r.nonce = challenge.nonce;
  auto qi = queues_.find(t);
  r.base = qi == queues_.end() ? 1 : qi->second.base();
  uint8_t fixed[wire::kResponseSize];
  wire::encodeResponse(r, fixed);
  sendDatagram(from, fixed, {});
  trace_.line(2, "challenge from node %d answered: instance %llu, base %u", t, static_cast<unsigned long long>(boot_),
              r.base);
}

void Engine::takeResponse(int32_t t, const wire::Response& response) {
  InstanceCheck& ic = checks_[t];
  const int64_t n = now();
  const uint64_t boot = response.common.boot;
  switch (ic.answer(response.nonce, boot, n)) {
    case InstanceCheck::Answer::kUnexpected:
      trace_.line(2, "response from node %d dropped: it answers no challenge of ours", t);
      return;
    case InstanceCheck::Answer::kNewInstance:
      ++stats_.instancesVerified;
      // Must come before the held data is released below, because acceptData measures it against
      // the stream's instance and base.
      streams_[t].restart(boot, response.base, n);
      trace_.line(1, "node %d is instance %llu, its messages from %u on", t, static_cast<unsigned long long>(boot),
                  response.base);
      break;
    // The stream carries on where it was; the held data is still looked at below.
    case InstanceCheck::Answer::kSameInstance:
      break;
  }
  // What waited for the answer: the current instance's data goes on, the rest
  // (played back or from a replaced instance) is dropped.
  for (auto& h : ic.takeHeld(n)) {
    // These bytes passed the key check before they were held, and a key change clears checks_
    // together with them, so decoding is enough here.
    wire::Decoded d = wire::decode(h.bytes);
    if (d.error != wire::DecodeError::kNone ||
        (d.kind != wire::Kind::kData && d.kind != wire::Kind::kDataBundle && d.kind != wire::Kind::kDataAcked))
      continue;
    if (!ic.accepts(d.data.common.boot)) {
      trace_.line(1, "data seq %u from node %d dropped: from instance %llu, not its current one", d.data.seq, t,
                  static_cast<unsigned long long>(d.data.common.boot));
      continue;
    }
    acceptData(t, h.from, d);
  }
}

// Fills the header part common to all kinds. Node 3 writing to peer 7 with a key gives domain 0,
// destination 7 and source 3; without a key the source is 0. For a management-domain token both
// node numbers are 0.
wire::Common Engine::commonFor(int32_t token) const {
  wire::Common c;
  c.version = key_ ? wire::kVersionKeyed : wire::kVersionPlain;
  c.domain = static_cast<uint8_t>(tokenDomain(token));
  c.dstNode = tokenDomain(token) == 0 ? static_cast<uint16_t>(token) : 0;
  c.srcNode = key_ && tokenDomain(token) == 0 && localNode_ >= 0 ? static_cast<uint16_t>(localNode_) : 0;
  c.boot = boot_;
  return c;
}

void Engine::sendDatagram(const Endpoint& to, std::span<const uint8_t> fixed, std::span<const uint8_t> payload) {
  if (!key_) {
    link_->send(to, fixed, payload);
    return;
  }
  uint8_t trailer[wire::kTrailerSize];
  wire::encodeKeyId(key_->id(), trailer);
  // The trailer is the key id followed by the authentication code. The code covers the header, the
  // payload and the key id, so the id has to be written into the trailer first.
  key_->mac({fixed, payload, std::span<const uint8_t>(trailer, wire::kKeyIdSize)}, trailer + wire::kKeyIdSize);
  link_->send(to, fixed, payload, trailer);
}

// Restarts a message whose failure was reported and which is still held. Without such a copy, as
// after a purge or an earlier tryAgain, it fails with PRM_ENORESULT.
int Engine::tryAgain(const PrmResult_t& result) {
  Scope scope(*this);
  auto qi = queues_.find(result.Node);
  if (qi == queues_.end()) return fail(PRM_ENORESULT);
  auto it = qi->second.findHeld(result.ApplHandle);
  if (it == qi->second.end()) return fail(PRM_ENORESULT);
  it->held = false;
  ++stats_.retransmissions;
  // Passing false gives the message a full new retry limit, which is why the retransmission is
  // counted by hand above. The send count runs on, so the next address in turn is used.
  transmit(result.Node, qi->second, *it, false);
  return 0;
}

int Engine::giveUp(const PrmResult_t& result) {
  Scope scope(*this);
  auto qi = queues_.find(result.Node);
  if (qi == queues_.end()) return fail(PRM_ENORESULT);
  auto it = qi->second.findHeld(result.ApplHandle);
  if (it == qi->second.end()) return fail(PRM_ENORESULT);
  // pump() left remaining alone when it held the copy, so it is lowered here, and before erase()
  // destroys the copy that leads to the job. No further result is reported.
  --it->job->remaining;
  qi->second.erase(it);
  fillAndSend(result.Node, qi->second);
  return 0;
}

// Rereads the node table when the file's signature has changed. A missing or unusable file leaves
// the old table in force, and the local node number stays as found at open.
void Engine::maybeReloadTable() {
  if (tablePath_.empty() || !peerOpen()) return;
  struct stat st{};
  if (stat(tablePath_.c_str(), &st) != 0) return;
  std::string sig = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  if (sig == tableSignature_) return;
  // Stored before loading, so that a faulty table is traced once rather than at each retry().
  tableSignature_ = sig;
  std::string why;
  auto t = NodeTable::load(tablePath_, &why);
  if (!t) {
    trace_.line(1, "changed node table not taken, the old one stays: %s", why.c_str());
    return;
  }
  table_ = std::move(*t);
  trace_.line(1, "node table reread: %zu nodes", table_.nodes().size());
}

// Adds a node, or further addresses to a known one. Policy and key are stored for a new node
// alone; for a known one the policy just has to be valid. All checks come before the first change,
// so a refused call leaves the tables as they were.
int Engine::addDrcNode(int32_t token, std::span<const uint32_t> addresses, int policy, const sec_key_s* key) {
  Scope scope(*this);
  if (!drcOpen_) return fail(PRM_ENOTINIT);
  if (tokenDomain(token) == 0 || (token & ~kPrmTokenDomainMask) <= 0 ||
      (token & kPrmTokenDomainMask) == kPrmTokenDomainMask || addresses.size() > 64)
    return fail(PRM_EINVAL);
  const int domain = tokenDomain(token);
  for (uint32_t a : addresses) {
    // Within one domain an address may belong to one token, or tokenAt could not name its sender.
    // Naming an address the token already has is allowed and adds nothing.
    auto it = drcByEndpoint_.find({domain, Endpoint{a, endpoint_->port()}});
    if (a == 0 || (it != drcByEndpoint_.end() && it->second != token)) return fail(PRM_EINVAL);
  }
  if (policy != 1 && policy != 2 && policy != 4) return fail(PRM_EINVAL);
  const bool fresh = !drcNodes_.count(token);
  DrcNode& n = drcNodes_[token];
  if (fresh) {
    n.view = ++views_;
    n.policy = policy;
    n.publicKey = copyKey(key);
    // A new node is greeted at once rather than at the next round.
    nextHbMs_ = -1;
  }
  for (uint32_t a : addresses)
    if (std::find(n.addresses.begin(), n.addresses.end(), a) == n.addresses.end()) n.addresses.push_back(a);
  rebuildDrcIndex();
  return 0;
}

int Engine::addDrcAddress(int32_t token, uint32_t address) {
  auto it = drcNodes_.find(token);
  if (it == drcNodes_.end()) return fail(PRM_EBADNODE);
  // The present policy is passed along simply to satisfy the check.
  return addDrcNode(token, std::span<const uint32_t>(&address, 1), it->second.policy);
}

// The node stays known even without its last address. Messages to it then count as lost datagrams
// until an address is added or the retry limit passes.
int Engine::removeDrcAddress(int32_t token, uint32_t address) {
  Scope scope(*this);
  auto it = drcNodes_.find(token);
  if (it == drcNodes_.end()) return fail(PRM_EBADNODE);
  std::erase(it->second.addresses, address);
  it->second.addressHeardMs.erase(address);
  rebuildDrcIndex();
  return 0;
}

// Forgets a node and reports each unsettled message as failed. Streams, instance checks and owed
// acks go as well, so that the same token added again starts afresh.
int Engine::removeDrcNode(int32_t token) {
  Scope scope(*this);
  auto it = drcNodes_.find(token);
  if (it == drcNodes_.end()) return fail(PRM_EBADNODE);
  if (auto qi = queues_.find(token); qi != queues_.end()) {
    for (auto& copy : qi->second.takeAll()) {
      // Lowered for held copies too, since they also stop using the job. A message waiting for two
      // such nodes reports 1 left when the first is removed.
      --copy.job->remaining;
      if (copy.held) continue;  // the caller already has its failure
      results_.push_back({token, copy.job->handle, PRM_RC_FAILED, PRM_ERRNO_GONE, copy.job->remaining});
    }
  }
  streams_.erase(token);
  checks_.erase(token);
  owed_.erase(token);
  noPiggyback_.erase(token);
  drcNodes_.erase(it);
  rebuildDrcIndex();
  // Address events still waiting for this node are dropped, so none is delivered after it is gone.
  std::erase_if(ipEvents_, [&](const IpEvent& e) { return e.token == token; });
  nodeEvent(token, PRM_EVENT_REMOVED);
  trace_.line(1, "management-domain node 0x%x removed", static_cast<unsigned>(token));
  return 0;
}

// Suspending and resuming both clear what was known of the node's reachability. After a resume its
// data is not taken until the node counts as reachable again, as handleDatagram requires.
int Engine::suspendDrcNode(int32_t token, bool suspended) {
  Scope scope(*this);
  auto it = drcNodes_.find(token);
  if (it == drcNodes_.end()) return fail(PRM_EBADNODE);
  DrcNode& n = it->second;
  n.suspended = suspended;
  n.reachable = false;
  n.view = ++views_;
  n.addressHeardMs.clear();
  n.lastRefreshMs = -1;
  trace_.line(1, "management-domain node 0x%x %s", static_cast<unsigned>(token), suspended ? "suspended" : "resumed");
  if (!suspended) {
    nextHbMs_ = -1;
    // Time spent suspended does not count against the retry limit.
    if (auto qi = queues_.find(token); qi != queues_.end()) {
      // Has to come before the next pump(), which would otherwise find the old times beyond the
      // limit and report the messages as failed.
      qi->second.restartClocks(now());
      fillAndSend(token, qi->second);
    }
  }
  return 0;
}

}  // namespace kzprm
