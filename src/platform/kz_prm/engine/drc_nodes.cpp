// Management-domain nodes: heartbeats to every address of every node, node
// and address events from what is heard, the user token each node announces,
// and the check of a node's signature with its host key.
#include <cstdlib>
#include <cstring>

#include "platform/kz_mss/signature.h"
#include "platform/kz_prm/engine/engine.h"

namespace kzprm {

namespace {

// The result borrows the vector's bytes, so it must not outlive the vector or be used after the
// vector changes. The const_cast is there because sec_key_s has a non-const value pointer.
sec_key_s keyOf(const std::vector<uint8_t>& value, uint32_t type, int32_t version) {
  sec_key_s k{};
  k.type = type;
  k.version = version;
  k.length = static_cast<kz_int32_t>(value.size());
  k.value = const_cast<uint8_t*>(value.data());
  return k;
}

}  // namespace

Engine::KeyCopy Engine::copyKey(const sec_key_s* key) {
  KeyCopy c;
  // A null, empty or over-long key gives an empty copy, which the rest of the code treats as
  // having no key.
  if (!key || !key->value || key->length <= 0 || key->length > 4096) return c;
  c.type = key->type;
  c.version = key->version;
  const auto* p = static_cast<const uint8_t*>(key->value);
  c.value.assign(p, p + key->length);
  return c;
}

void Engine::setDrcOptions(const DrcOptions& options) {
  drc_ = options;
  // Copied before the pointer is cleared, so that the engine keeps no pointer to the caller's key.
  localKey_ = copyKey(options.localPrivateKey);
  drc_.localPrivateKey = nullptr;  // the copy is used
}

int Engine::changePublicKey(int32_t token, const sec_key_s* key) {
  Scope scope(*this);
  auto it = drcNodes_.find(token);
  if (it == drcNodes_.end()) return fail(PRM_EBADNODE);
  // Passing no key withdraws the old one. From then on verifyHeartbeat fails for this node, and
  // its policy decides what becomes of its heartbeats.
  it->second.publicKey = copyKey(key);
  trace_.line(1, "management-domain node 0x%x: %s", static_cast<unsigned>(token),
              it->second.publicKey.empty() ? "no public key any more" : "public key changed");
  return 0;
}

int Engine::changePrivateKey(const sec_key_s* key) {
  Scope scope(*this);
  localKey_ = copyKey(key);
  trace_.line(1, "local private key %s", localKey_.empty() ? "dropped" : "changed");
  return 0;
}

int Engine::tuneHeartbeat(int frequency, int sensitivity) {
  Scope scope(*this);
  if (frequency < 1 || sensitivity < 1 || frequency > kPrmMaxHbFrequency || sensitivity > 1000) return fail(PRM_EINVAL);
  hbFrequency_ = frequency;
  hbSensitivity_ = sensitivity;
  // Makes heartbeats due at once, so the next doHeartbeats announces the new interval instead of
  // waiting out the old one.
  nextHbMs_ = -1;
  trace_.line(1, "heartbeats every %d s, a node not heard for %d of them is unreachable", frequency, sensitivity);
  return 0;
}

int Engine::remoteToken(int32_t token, int32_t* level) {
  auto it = drcNodes_.find(token);
  if (it == drcNodes_.end()) return fail(PRM_EBADNODE);
  // A listed node has no token until handleHeartbeat has accepted a heartbeat from it.
  if (!it->second.tokenKnown) return fail(PRM_ENORESULT);
  if (level) *level = it->second.remoteToken;
  return 0;
}

int Engine::addressState(int32_t token, uint32_t address) const {
  auto it = drcNodes_.find(token);
  if (it == drcNodes_.end()) return PRM_IP_DN;
  // Having an entry is what being up means: handleHeartbeat adds the address, and checkTimeouts or
  // allAddressesDown removes it.
  return it->second.addressHeardMs.count(address) ? PRM_IP_UP : PRM_IP_DN;
}

bool Engine::drcReachable(int32_t token) const {
  auto it = drcNodes_.find(token);
  return it != drcNodes_.end() && it->second.reachable;
}

int Engine::redriveHeartbeat() {
  Scope scope(*this);
  if (!link_) return fail(PRM_ENOTINIT);
  // Calling early does no harm: doHeartbeats sends only when the interval has passed, though it
  // checks the time-outs on each call.
  doHeartbeats();
  return 0;
}

int Engine::nextHeartbeatTime(timeval* delay) const {
  if (!delay) return -1;
  // A tv_sec of -1 with return value 0 tells the caller that there is nothing to wait for.
  delay->tv_sec = -1;
  delay->tv_usec = 0;
  if (!drcOpen_ || drcNodes_.empty()) return 0;
  const int64_t n = now();
  int64_t best = nextHbMs_ < 0 ? n : nextHbMs_;
  for (const auto& [token, node] : drcNodes_) {
    if (node.suspended) continue;
    const int64_t limit = limitFor(node);
    // The extra millisecond matches the strict comparison in checkTimeouts. Heard at 1000 with a
    // limit of 3000, a node is still good at 4000 and expires at 4001; waking at 4000 would find
    // nothing to do.
    if (node.reachable && node.lastHeardMs >= 0) best = std::min(best, node.lastHeardMs + limit + 1);
    for (const auto& [address, heard] : node.addressHeardMs) best = std::min(best, heard + limit + 1);
  }
  // An overdue time becomes a zero delay. 2350 ms splits into 2 s and 350000 us.
  int64_t d = std::max<int64_t>(0, best - n);
  delay->tv_sec = static_cast<time_t>(d / 1000);
  delay->tv_usec = static_cast<suseconds_t>((d % 1000) * 1000);
  return 0;
}

void Engine::doHeartbeats() {
  if (!drcOpen_ || drcNodes_.empty()) return;
  const int64_t n = now();
  // Time-outs first: the heartbeats then say that this node gave a node up.
  checkTimeouts();
  if (nextHbMs_ < 0 || n >= nextHbMs_) {
    sendHeartbeats();
    // Counted from now, not from the time that was missed, so a late call causes no burst. Due at
    // 1000 but called at 3500 with an interval of 1000, the next round is at 4500.
    nextHbMs_ = n + hbIntervalMs();
  }
}

void Engine::sendHeartbeats() {
  for (const auto& [token, node] : drcNodes_) sendHeartbeatTo(token, node);
}

void Engine::sendHeartbeatTo(int32_t token, const DrcNode& node) {
  if (node.suspended || node.addresses.empty()) return;
  // Every heartbeat a new number: a receiver takes only rising ones.
  if (++hbSeq_ == 0) hbSeq_ = 1;
  {
    wire::Heartbeat hb;
    hb.common = commonFor(token);
    hb.seq = hbSeq_;
    hb.token = static_cast<uint32_t>(drc_.userToken);
    hb.view = node.view;
    hb.intervalMs = static_cast<uint32_t>(hbIntervalMs());
    // Signed with the host key when there is one: what the node checks with
    // this host's public key.
    uint16_t sigLen = 0;
    sec_key_s k = keyOf(localKey_.value, localKey_.type, localKey_.version);
    if (!localKey_.empty()) {
      kz_int32_t len = 0;
      // The length is asked for before signing because the encoder takes it, and the signature
      // covers the encoded bytes. If there is no usable length, sigLen stays 0 and the heartbeat
      // goes out unsigned.
      if (sec_sign_message2(&k, nullptr, 0, &len) == 0 && len > 0 &&
          static_cast<size_t>(len) <= wire::kMaxHeartbeatSignature)
        sigLen = static_cast<uint16_t>(len);
    }
    uint8_t fixed[wire::kHeartbeatSize];
    wire::encodeHeartbeat(hb, sigLen, fixed);
    std::vector<uint8_t> sig;
    if (sigLen) {
      sec_buffer_desc data{static_cast<kz_int32_t>(wire::kHeartbeatSize), fixed};
      sec_buffer_desc out{0, nullptr};
      // A signature of another length than the one encoded is unusable, so it is dropped here and
      // treated as a failure to sign.
      if (sec_sign_message(&k, &data, &out) == 0 && out.value && out.length == sigLen) {
        const auto* p = static_cast<const uint8_t*>(out.value);
        sig.assign(p, p + out.length);
      }
      std::free(out.value);
      if (sig.empty()) {
        trace_.line(1, "heartbeat to node 0x%x goes unsigned: the local key does not sign", static_cast<unsigned>(token));
        // Encoded again because fixed still announces a signature of sigLen bytes that will not
        // follow.
        wire::encodeHeartbeat(hb, 0, fixed);
      }
    }
    // Each address gets the same bytes and number, so the receiver takes the first to arrive and
    // drops the others as not newer. The port is this instance's own, so the nodes have to share
    // one.
    for (uint32_t a : node.addresses) sendDatagram(Endpoint{a, endpoint_->port()}, fixed, sig);
    if (trace_.on(2))
      trace_.line(2, "heartbeat %u to node 0x%x (%zu addresses%s)", hbSeq_, static_cast<unsigned>(token),
                  node.addresses.size(), sig.empty() ? "" : ", signed");
  }
}

void Engine::checkTimeouts() {
  const int64_t n = now();
  for (auto& [token, node] : drcNodes_) {
    if (node.suspended) continue;
    const int64_t limit = limitFor(node);
    for (auto it = node.addressHeardMs.begin(); it != node.addressHeardMs.end();) {
      if (n - it->second > limit) {
        uint32_t a = it->first;
        // erase returns the next entry, which keeps the loop valid; the address was saved first
        // for the event.
        it = node.addressHeardMs.erase(it);
        addressEvent(token, a, false);
      } else {
        ++it;
      }
    }
    if (node.reachable && n - node.lastHeardMs > limit) {
      node.reachable = false;
      // The new view travels in later heartbeats to this node. If the node still had this one as
      // reachable, it sees the view change in handleHeartbeat and treats it as a restart, so both
      // sides drop their old state.
      node.view = ++views_;
      trace_.line(1, "management-domain node 0x%x not heard for %lld ms: unreachable", static_cast<unsigned>(token),
                  static_cast<long long>(n - node.lastHeardMs));
      nodeEvent(token, PRM_EVENT_UNREACHABLE);
    }
  }
}

// False means either that the check failed or that there was no key or signature to check;
// heartbeatAuthentic sorts out by policy which heartbeats need it.
bool Engine::verifyHeartbeat(const DrcNode& node, const wire::Decoded& d) const {
  if (node.publicKey.empty() || d.payload.empty()) return false;
  sec_key_s k = keyOf(node.publicKey.value, node.publicKey.type, node.publicKey.version);
  sec_buffer_desc data{static_cast<kz_int32_t>(d.signedPart.size()), const_cast<uint8_t*>(d.signedPart.data())};
  sec_buffer_desc sig{static_cast<kz_int32_t>(d.payload.size()), const_cast<uint8_t*>(d.payload.data())};
  return sec_verify_message(&k, &data, &sig) == 0;
}

bool Engine::heartbeatAuthentic(int32_t token, DrcNode& node, const wire::Decoded& d) {
  if (node.policy == 1) return true;
  const bool signedHb = !d.payload.empty();
  // Policy 2 checks only when both a key and a signature are present; a signature that is there
  // must verify. Policy 1 checks nothing, and any other value requires a valid signature.
  if (node.policy == 2 && (node.publicKey.empty() || !signedHb)) return true;
  if (verifyHeartbeat(node, d)) return true;
  // The key may have changed since it was read: the caller reads it again, at
  // most once a heartbeat interval per node.
  const int64_t n = now();
  if (drc_.refreshKeys && (node.lastRefreshMs < 0 || n - node.lastRefreshMs >= hbIntervalMs())) {
    // Stored before the callback, since node may no longer exist afterwards. For the same reason
    // the code below works from a fresh lookup.
    node.lastRefreshMs = n;
    int status = 0;
    int rc = drc_.refreshKeys(token, &status);
    auto it = drcNodes_.find(token);  // the callback may have removed it
    if (it == drcNodes_.end()) return false;
    if (rc == 0 && (status & PRM_DRC_SECKEY_NEW_REM) && verifyHeartbeat(it->second, d)) return true;
  }
  return false;
}

Engine::Inbound Engine::handleHeartbeat(int32_t t, const Endpoint& from, const wire::Decoded& d) {
  auto it = drcNodes_.find(t);
  if (it == drcNodes_.end()) return Inbound::kNothing;
  DrcNode& node = it->second;
  const wire::Heartbeat& hb = d.heartbeat;
  const bool newInstance = hb.common.boot != node.hbBoot;
  // Within one boot the number must rise, and an older boot is never taken. After boot 100 with
  // number 7, the pairs 100/7 and 99/50 are dropped while 101/1 goes on. hbBoot and hbSeq are
  // stored only after the authenticity check, so a refused heartbeat does not move them.
  if ((!newInstance && hb.seq <= node.hbSeq) || (newInstance && hb.common.boot < node.hbBoot)) {
    trace_.line(2, "heartbeat %u of node 0x%x dropped: not newer than the last taken", hb.seq, static_cast<unsigned>(t));
    return Inbound::kHeartbeat;
  }
  if (!heartbeatAuthentic(t, node, d)) {
    // The refreshKeys callback may have removed the node, so the earlier reference is not used on
    // this path.
    auto again = drcNodes_.find(t);
    if (again == drcNodes_.end()) return Inbound::kHeartbeat;
    DrcNode& n = again->second;
    ++stats_.unauthenticatedDropped;
    RefusalTrace& rt = refusals_[static_cast<int>(Refusal::kBadMac)];
    // The record is kept per reason, not per node, so one line a second stands for all nodes,
    // while the counter above takes in each refusal.
    if (rt.lastMs < 0 || now() - rt.lastMs >= 1000) {
      trace_.line(1, "heartbeat of node 0x%x from %s refused: %s", static_cast<unsigned>(t), endpointText(from).c_str(),
                  d.payload.empty() ? "not signed, and the node's policy requires it"
                                    : "its signature does not verify with the node's public key");
      rt.lastMs = now();
    }
    // Only the change from reachable raises the event, so a run of refused heartbeats reports it
    // once.
    if (n.reachable) {
      // A node that can no longer prove who it is: its caller decides (suspends).
      n.reachable = false;
      allAddressesDown(t, n);
      nodeEvent(t, PRM_EVENT_SUSPEND);
    }
    return Inbound::kHeartbeat;
  }
  const int64_t n = now();
  // A new instance, or one that gave us up while we still heard it: what it
  // had of us is gone.
  const bool restarted = node.reachable && ((newInstance && node.hbBoot != 0) || hb.view != node.theirView);
  // Stored after the comparison above; stored earlier, the two views would be equal and a node
  // that gave this one up would go unnoticed.
  node.theirView = hb.view;
  // Its interval, as it says: a longer one than this instance's own is waited
  // for, up to the longest a tuning gives.
  const int64_t longest = int64_t{kPrmMaxHbFrequency} * unitMs_;
  // The second condition keeps the trace to one line: once the interval has been capped, later
  // heartbeats with the same claim stay silent.
  if (hb.intervalMs > longest && node.intervalMs != longest)
    trace_.line(1, "management-domain node 0x%x says it heartbeats every %u ms: waited for as if every %lld ms",
                static_cast<unsigned>(t), hb.intervalMs, static_cast<long long>(longest));
  node.intervalMs = std::min<int64_t>(hb.intervalMs, longest);
  node.hbBoot = hb.common.boot;
  node.hbSeq = hb.seq;
  node.lastHeardMs = n;
  node.remoteToken = static_cast<int32_t>(hb.token);
  node.tokenKnown = true;
  // Tested before the assignment below, which creates the entry; afterwards the address would look
  // known and its up event would be lost.
  if (!node.addressHeardMs.count(from.address)) addressEvent(t, from.address, true);
  node.addressHeardMs[from.address] = n;
  if (restarted) {
    // A new instance of the node: what the old one had is gone with it.
    trace_.line(1, "management-domain node 0x%x restarted (instance %llu)", static_cast<unsigned>(t),
                static_cast<unsigned long long>(hb.common.boot));
    // Clearing the flag makes the next block run as well, so the caller sees unreachable followed
    // by reachable for a restart.
    node.reachable = false;
    nodeEvent(t, PRM_EVENT_UNREACHABLE);
  }
  // Only the change to reachable is answered. Answering each heartbeat would have two nodes
  // replying to each other without end.
  if (!node.reachable) {
    node.reachable = true;
    trace_.line(1, "management-domain node 0x%x reachable, token %d", static_cast<unsigned>(t), node.remoteToken);
    nodeEvent(t, PRM_EVENT_REACHABLE);
    // Answered at once, so that the node finds this one reachable as soon.
    sendHeartbeatTo(t, node);
  }
  return Inbound::kHeartbeat;
}

void Engine::nodeEvent(int32_t token, int event) {
  results_.push_back({token, 0, PRM_RC_NODE_EVENT, event, 0});
}

void Engine::keyRefused(int32_t token, Refusal why) {
  auto it = drcNodes_.find(token);
  // A node that is reachable is evidently being heard, so stray bad datagrams in its name are not
  // reported.
  if (it == drcNodes_.end() || it->second.reachable || it->second.suspended) return;
  DrcNode& node = it->second;
  const int64_t n = now();
  // At most one report per time-out period for each node, however many datagrams fail.
  if (node.keyRefusedMs >= 0 && n - node.keyRefusedMs < limitFor(node)) return;
  node.keyRefusedMs = n;
  int32_t kind = PRM_KEY_BAD_CODE;
  switch (why) {
    case Refusal::kOtherKey: kind = PRM_KEY_OTHER; break;
    case Refusal::kPlainToKeyed: kind = PRM_KEY_PLAIN; break;
    case Refusal::kKeyedToPlain: kind = PRM_KEY_KEYED; break;
    // Other reasons keep PRM_KEY_BAD_CODE, set above.
    default: break;
  }
  trace_.line(1, "management-domain node 0x%x not heard: its datagrams fail the domain key's check (%d)",
              static_cast<unsigned>(token), static_cast<int>(kind));
  results_.push_back({token, 0, PRM_RC_NODE_EVENT, PRM_EVENT_KEY_REFUSED, kind});
}

void Engine::addressEvent(int32_t token, uint32_t address, bool up) {
  ipEvents_.push_back({token, address, up ? PRM_IP_UP : PRM_IP_DN});
}

void Engine::allAddressesDown(int32_t token, DrcNode& node) {
  // The events are queued before the map is cleared, since the map is the only list of the
  // addresses that were up.
  for (const auto& [address, heard] : node.addressHeardMs) addressEvent(token, address, false);
  node.addressHeardMs.clear();
}

}  // namespace kzprm
