/*
 * Plays the daemon side of a framed request protocol on a Unix stream socket, with a test steering
 * it from another thread. The serving thread polls, and passes bytes to read_client, which cuts
 * them into frames for handle; handle answers and records subscriptions per client. Test calls
 * change the stored topology first, then push events to the subscriptions that match. Both sides
 * hold mu_ while they touch clients, topology or log, so frames never interleave on a socket. The
 * helpers that send, log or raise events take no lock themselves and rely on the caller holding
 * it.
 */
#include "fake_topology.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_kinds.h"
#include "proto/hb_client/client_packet_codec.h"
#include "proto/hb_client/client_request_codec.h"
#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/member_list_record.h"
#include "proto/hb_client/node_list_record_codec.h"
#include "proto/hb_client/reply_bodies_codec.h"
#include "proto/hb_client/request_bodies_codec.h"
#include "proto/hb_client/subscription_record_codec.h"

namespace fake_topo {

namespace {

// The word is in network byte order, as inet_pton leaves it, and goes into records unswapped.
// Malformed text throws, so a typing error in a test's topology doesn't turn into address 0.
std::uint32_t addressWord(const std::string& dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) throw std::invalid_argument("not an address: " + dotted);
  return a.s_addr;
}

}  // namespace

// State of one connection. Destroying a Client doesn't close fd, so whoever removes one from
// clients_ closes the descriptor first.
struct FakeTopology::Client {
  int fd = -1;
  // Bytes received but not yet handled; may end in the middle of a frame.
  std::vector<std::uint8_t> in;
  // Set by the first subscription that decodes. It also decides who gets later configuration
  // updates and FFDC ids.
  bool configSent = false;
  bool critical = false;
  struct Sub {
    std::string name;
    int type = 0;
    int events = 0;
    // Network offset, found for network subscriptions only; -1 for the other types, or when the
    // request selects no adapter.
    int offset = -1;
  };
  std::vector<Sub> subs;
};

Hb_Configuration MakeConfiguration(const Config& c) {
  Hb_Configuration h;
  h.local_node_number = static_cast<std::uint16_t>(c.localNode);
  for (const NetworkSpec& n : c.networks) {
    // The offset is used as an array index, so a network outside 0..HB_MAX_NETWORKS-1 is left out
    // of the record.
    if (n.offset < 0 || n.offset >= HB_MAX_NETWORKS) continue;
    std::strncpy(h.networks[n.offset].Hb_network_name, n.name.c_str(), 47);
    std::strncpy(h.networks[n.offset].Hb_network_type, n.type.c_str(), 15);
  }
  for (const AdapterSpec& a : c.adapters) {
    Hb_Adapter ad;
    ad.Hb_ip_address = addressWord(a.address);
    ad.Hb_network = static_cast<std::int16_t>(a.offset);
    std::strncpy(ad.Hb_adapter_type, a.interface.c_str(), 15);
    // Numbers adapters by node, then by network: node 2, offset 3 gives 2 * HB_MAX_NETWORKS + 3.
    // The subscribe code takes the remainder by HB_MAX_NETWORKS to get offset 3 back, so the two
    // formulas must change together.
    ad.Hb_adapter_num = static_cast<std::uint32_t>(a.node * HB_MAX_NETWORKS + a.offset);
    h.adapters.push_back(ad);
  }
  return h;
}

// Removes a leftover socket file first, because bind fails on a path that exists. By the time the
// constructor returns the socket is listening, so a client can connect at once even if the thread
// hasn't run yet.
FakeTopology::FakeTopology(const std::string& socketPath, Config config) : path_(socketPath), config_(std::move(config)) {
  ::unlink(path_.c_str());
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since strcpy also needs room for the terminating
  // NUL.
  if (path_.size() >= sizeof sa.sun_path) throw std::runtime_error("socket path too long: " + path_);
  std::strcpy(sa.sun_path, path_.c_str());
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 8) != 0)
    throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
  // The read end must not block: serve reads it until nothing is left, on every pass, and does so
  // with the lock held.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  // Started last, because serve uses the listening socket and the pipe straight away.
  thread_ = std::thread([this] { serve(); });
}

// Sets stop_ under the lock, then writes a byte to the pipe so that poll returns without waiting
// out its timeout. Descriptors are closed only after the join, when no other thread can be using
// them, which is also why clients_ is walked without the lock.
FakeTopology::~FakeTopology() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  for (auto& c : clients_) ::close(c->fd);
  ::close(listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

// Needs mu_ held. The notification also wakes WaitForSubscription, so a change to a client's
// subscriptions has to be followed by a log line.
void FakeTopology::log(const std::string& line) {
  log_.push_back(line);
  cv_.notify_all();
}

// Puts the length prefix and the record in one buffer and loops over short writes. A failed or
// timed-out write abandons the rest without an error; MSG_NOSIGNAL keeps a client that has gone
// from killing the test with SIGPIPE.
void FakeTopology::send(Client& c, const std::vector<std::uint8_t>& record) {
  std::uint8_t len[kFrameLengthSize];
  encode_frame_length(static_cast<std::int32_t>(record.size()), kHostOrder, len);
  std::vector<std::uint8_t> all(len, len + kFrameLengthSize);
  all.insert(all.end(), record.begin(), record.end());
  std::size_t off = 0;
  while (off < all.size()) {
    ssize_t n = ::send(c.fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Builds the poll set anew on each pass, under the lock, and waits without it so that test calls
// can get in. A client accepted in one pass is first polled in the next.
void FakeTopology::serve() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return;
      fds.push_back({listen_, POLLIN, 0});
      fds.push_back({wake_[0], POLLIN, 0});
      for (auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 200) < 0) continue;
    std::lock_guard<std::mutex> g(mu_);
    // Checked again because the lock was free during poll, and the destructor may have set it
    // meanwhile.
    if (stop_) return;
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    if (fds[0].revents & POLLIN) accept_client();
    // Entries 0 and 1 are the listening socket and the pipe; clients start at 2.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Looks the client up by descriptor instead of by position: DropClients may have emptied
      // clients_ while poll waited, and accept_client may just have added to it.
      for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if ((*it)->fd != fds[i].fd) continue;
        if (!read_client(**it)) {
          ::close((*it)->fd);
          clients_.erase(it);
          log("gone");
        }
        // Also needed after the erase, which leaves the iterator invalid.
        break;
      }
    }
  }
}

void FakeTopology::accept_client() {
  int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Limits each blocked send to five seconds. Sends run with the lock held, so a client that stops
  // reading would otherwise hold up the test's calls without end.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  auto c = std::make_unique<Client>();
  c->fd = fd;
  // Zeroed, so the log shows pid 0 if the peer's credentials can't be had.
  ucred cred{};
  socklen_t len = sizeof cred;
  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
  clients_.push_back(std::move(c));
  log("connected " + std::to_string(cred.pid));
}

// Returns false when the connection is to be closed: end of stream, a receive error, or an
// unacceptable length. The caller then closes and erases the client.
bool FakeTopology::read_client(Client& c) {
  std::uint8_t buf[16384];
  // Must not block, as the lock is held and the poll result may be out of date by now.
  ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  c.in.insert(c.in.end(), buf, buf + n);
  // One receive may bring several frames or a part of one. Complete frames are handled in order; a
  // remainder stays in c.in until more bytes arrive.
  for (;;) {
    if (c.in.size() < kFrameLengthSize) return true;
    std::int32_t length = decode_frame_length(c.in.data(), kHostOrder);
    // With a bad length there is no telling where the next frame starts, so the connection is
    // given up.
    if (!request_length_acceptable(length)) return false;
    if (c.in.size() < kFrameLengthSize + static_cast<std::size_t>(length)) return true;
    ClientRequestHeader h;
    const std::uint8_t* body = nullptr;
    std::size_t bodyLength = 0;
    // A request that doesn't decode is skipped without a reply. Its length was good, so the stream
    // stays in step and the next frame can be read.
    if (decode_client_request(c.in.data() + kFrameLengthSize, static_cast<std::size_t>(length), kHostOrder, h, body,
                              bodyLength) == RequestError::kNone)
      handle(c, h.kind, h.len, body, bodyLength);
    c.in.erase(c.in.begin(), c.in.begin() + kFrameLengthSize + length);
  }
}

// Runs on the serving thread with the lock held. Bodies that fail to decode are dropped with
// neither a reply nor a log line.
void FakeTopology::handle(Client& c, int kind, std::int32_t, const std::uint8_t* body, std::size_t n) {
  auto reply = [&](int replyKind, std::int32_t value, const std::vector<std::uint8_t>& b) {
    client_packet_header h;
    h.kind = replyKind;
    h.value = value;
    send(c, encode_client_packet(h, b.data(), b.size(), kHostOrder));
  };
  auto configUpdate = [&]() {
    client_packet_header h;
    h.kind = HB_CONFIGURATION_UPDATE;
    std::strncpy(h.subscription_name, kConfigSubscriptionName, 31);
    std::vector<std::uint8_t> b = encode_configuration(MakeConfiguration(config_), kHostOrder);
    h.value = static_cast<std::int32_t>(b.size());
    send(c, encode_client_packet(h, b.data(), b.size(), kHostOrder));
  };
  switch (kind) {
    // Answers from the current configuration but leaves configSent alone, so a client that only
    // asks is not sent later updates.
    case HB_GET_CONFIG_INFO:
      reply(HB_CONFIGURATION_INFO, 0, encode_configuration(MakeConfiguration(config_), kHostOrder));
      return;
    // Reports the adapter as up whatever the request's body says.
    case HB_GET_ADAPTER_STATE: {
      std::uint8_t w[kWordBodySize];
      encode_word_body(Hb_Adapter_Up, kHostOrder, w);
      reply(HB_ADAPTER_STATE, 0, std::vector<std::uint8_t>(w, w + kWordBodySize));
      return;
    }
    case HB_SUBSCRIBE: {
      auto g = std::make_unique<Hb_Subscription_Group>();
      if (decode_subscription_group(body, n, kHostOrder, *g) != SubscriptionError::kNone) return;
      // Comes before the refusal check, so even a client whose first subscription is refused has
      // received the configuration.
      if (!c.configSent) {
        c.configSent = true;
        configUpdate();
      }
      Client::Sub s;
      s.name = g->Hb_name;
      s.type = g->Hb_subscription_type;
      s.events = g->Hb_events;
      // A name is unique within a client: subscribing again replaces the old entry. The old one is
      // dropped before the refusal check, so a refused repeat leaves the client without either.
      for (auto it = c.subs.begin(); it != c.subs.end(); ++it)
        if (it->name == s.name) {
          c.subs.erase(it);
          break;
        }
      // The first adapter selected decides the network; the rest are not looked at.
      if (s.type == Hb_Network_Subscription)
        for (long a = 0; a < HB_MAX_ADAPTERS; ++a)
          if (subscription_has_member(*g, a, HB_MAX_ADAPTERS)) {
            s.offset = static_cast<int>(a % HB_MAX_NETWORKS);
            break;
          }
      if (s.type == Hb_Network_Subscription && s.offset == refusedOffset_) {
        std::uint8_t w[kWordBodySize];
        encode_word_body(HB_SUBSCRIBE, kHostOrder, w);
        reply(HB_REQUEST_REFUSED, HB_REFUSED_LIMIT, std::vector<std::uint8_t>(w, w + kWordBodySize));
        log("refused " + s.name);
        return;
      }
      c.subs.push_back(s);
      log("subscribe " + s.name + " " + std::to_string(s.type) + " " + std::to_string(s.events));
      // Current membership goes out only if there are nodes to report. The subscription is already
      // stored and the lock held, so no later node event can slip in ahead of this one.
      if (s.type == Hb_All_Nodes_Subscription && (s.events & Hb_New_Group) && !nodes_.empty()) {
        auto list = std::make_unique<Hb_Node_List>();
        for (int k : nodes_) list->node[k] = 1;
        std::vector<std::uint8_t> b(kNodeListRecordSize);
        encode_node_list(*list, kHostOrder, b.data());
        client_packet_header h;
        h.kind = HB_NODE_NEW_GROUP;
        h.group_status = stable_ ? Hb_Group_Stable : Hb_Group_Unstable;
        std::strncpy(h.subscription_name, s.name.c_str(), 31);
        h.value = static_cast<std::int32_t>(b.size());
        if (c.critical) h.notification_sequence_no = nextSeq_++;
        send(c, encode_client_packet(h, b.data(), b.size(), kHostOrder));
      }
      // Tests for an entry, not for members: a network whose group has become empty is still
      // reported, with an empty list, while one never mentioned by the test is not.
      if (s.type == Hb_Network_Subscription && (s.events & Hb_New_Group) && groups_.count(s.offset)) {
        auto members = std::make_unique<GSid_array>();
        clear_GSid_array(*members);
        for (const AdapterId& id : groups_[s.offset])
          add_id_to_GSid_array(*members, GSid_t{{addressWord(id.address), id.instance}});
        std::vector<std::uint8_t> b(kMemberListRecordSize);
        encode_member_list(*members, kHostOrder, b.data());
        client_packet_header h;
        h.kind = HB_ADAPTER_NEW_GROUP;
        std::strncpy(h.subscription_name, s.name.c_str(), 31);
        h.value = static_cast<std::int32_t>(b.size());
        send(c, encode_client_packet(h, b.data(), b.size(), kHostOrder));
      }
      return;
    }
    case HB_UNSUBSCRIBE: {
      SubscriptionNameBody b;
      if (!decode_body(body, n, kHostOrder, b)) return;
      // Ends the name within the field before it is compared and logged as a C string.
      b.name[31] = '\0';
      for (auto it = c.subs.begin(); it != c.subs.end(); ++it)
        if (it->name == b.name) {
          c.subs.erase(it);
          break;
        }
      // Logged even if no subscription had that name.
      log(std::string("unsubscribe ") + b.name);
      return;
    }
    case HB_SIMULATE_DEATH: {
      IntBody b;
      if (!decode_body(body, n, kHostOrder, b)) return;
      // Values from -1 up make the client critical and lower ones end that: -1 and 5 turn it on,
      // -2 turns it off.
      c.critical = b.value >= -1;
      log("simulate-death " + std::to_string(b.value));
      return;
    }
    case HB_CLIENT_HEARTBEAT: {
      SeqBody b;
      if (!decode_body(body, n, kHostOrder, b)) return;
      // The number is logged as received and not compared with those sent; checking it is up to
      // the test.
      log("ack " + std::to_string(b.sequence));
      return;
    }
    default:
      log("request " + std::to_string(kind));
      return;
  }
}

// Sends one notification per matching subscription, so a client with two gets two. The list holds
// just the nodes passed in, while the group status is the one set by the last NodeNewGroup, for
// joins and deaths as well.
void FakeTopology::node_event(int kind, const std::set<int>& nodes) {
  int bit = kind == HB_NODE_DEATH ? Hb_Death : kind == HB_NODE_JOIN ? Hb_Join : Hb_New_Group;
  auto list = std::make_unique<Hb_Node_List>();
  for (int k : nodes)
    if (k >= 0 && k < HB_MAX_NODES) list->node[k] = 1;
  std::vector<std::uint8_t> b(kNodeListRecordSize);
  encode_node_list(*list, kHostOrder, b.data());
  for (auto& c : clients_)
    for (const Client::Sub& s : c->subs) {
      if (s.type != Hb_All_Nodes_Subscription || !(s.events & bit)) continue;
      client_packet_header h;
      h.kind = kind;
      h.group_status = stable_ ? Hb_Group_Stable : Hb_Group_Unstable;
      std::strncpy(h.subscription_name, s.name.c_str(), 31);
      h.value = static_cast<std::int32_t>(b.size());
      // The counter is shared by all clients: two critical subscriptions reached by one event get,
      // say, 1 and 2. Clients that aren't critical use up no number.
      if (c->critical) h.notification_sequence_no = nextSeq_++;
      send(*c, encode_client_packet(h, b.data(), b.size(), kHostOrder));
    }
}

void FakeTopology::adapter_event(int kind, int offset, const std::vector<AdapterId>& ids, bool) {
  int bit = kind == HB_ADAPTER_DEATH ? Hb_Death : kind == HB_ADAPTER_JOIN ? Hb_Join : Hb_New_Group;
  auto members = std::make_unique<GSid_array>();
  clear_GSid_array(*members);
  for (const AdapterId& id : ids) {
    // The removed mark travels as a flag bit in the instance word, and only in death events; joins
    // and new groups send the plain instance.
    std::uint32_t word = id.instance | (kind == HB_ADAPTER_DEATH && id.removed ? kDiedBecauseRemovedFlag : 0);
    add_id_to_GSid_array(*members, GSid_t{{addressWord(id.address), word}});
  }
  std::vector<std::uint8_t> b(kMemberListRecordSize);
  encode_member_list(*members, kHostOrder, b.data());
  for (auto& c : clients_)
    for (const Client::Sub& s : c->subs) {
      if (s.type != Hb_Network_Subscription || s.offset != offset || !(s.events & bit)) continue;
      client_packet_header h;
      h.kind = kind;
      std::strncpy(h.subscription_name, s.name.c_str(), 31);
      h.value = static_cast<std::int32_t>(b.size());
      send(*c, encode_client_packet(h, b.data(), b.size(), kHostOrder));
    }
}

void FakeTopology::ChangeConfig(Config config) {
  std::lock_guard<std::mutex> g(mu_);
  config_ = std::move(config);
  std::vector<std::uint8_t> b = encode_configuration(MakeConfiguration(config_), kHostOrder);
  for (auto& c : clients_) {
    // Clients that haven't subscribed yet are passed over; their first subscription brings them
    // this configuration.
    if (!c->configSent) continue;
    client_packet_header h;
    h.kind = HB_CONFIGURATION_UPDATE;
    std::strncpy(h.subscription_name, kConfigSubscriptionName, 31);
    h.value = static_cast<std::int32_t>(b.size());
    send(*c, encode_client_packet(h, b.data(), b.size(), kHostOrder));
  }
}

void FakeTopology::NodeNewGroup(const std::set<int>& nodes, bool stable) {
  std::lock_guard<std::mutex> g(mu_);
  nodes_ = nodes;
  stable_ = stable;
  node_event(HB_NODE_NEW_GROUP, nodes_);
}

void FakeTopology::NodeJoin(const std::set<int>& nodes) {
  std::lock_guard<std::mutex> g(mu_);
  // The stored set grows to the full membership, but the event names only the nodes given here.
  nodes_.insert(nodes.begin(), nodes.end());
  node_event(HB_NODE_JOIN, nodes);
}

void FakeTopology::NodeDeath(const std::set<int>& nodes) {
  std::lock_guard<std::mutex> g(mu_);
  for (int n : nodes) nodes_.erase(n);
  node_event(HB_NODE_DEATH, nodes);
}

void FakeTopology::AdapterNewGroup(int offset, const std::vector<AdapterId>& members) {
  std::lock_guard<std::mutex> g(mu_);
  // Stored even if no one is subscribed, so that a later subscriber to this offset is told of it.
  groups_[offset] = members;
  adapter_event(HB_ADAPTER_NEW_GROUP, offset, members, true);
}

void FakeTopology::AdapterJoin(int offset, const std::vector<AdapterId>& joined) {
  std::lock_guard<std::mutex> g(mu_);
  for (const AdapterId& id : joined) groups_[offset].push_back(id);
  adapter_event(HB_ADAPTER_JOIN, offset, joined, false);
}

void FakeTopology::AdapterDeath(int offset, const std::vector<AdapterId>& died) {
  std::lock_guard<std::mutex> g(mu_);
  auto& members = groups_[offset];
  // Matches by address alone and removes the first such member; the instance isn't compared. The
  // event still names every adapter given, member or not.
  for (const AdapterId& id : died)
    for (auto it = members.begin(); it != members.end(); ++it)
      if (it->address == id.address) {
        members.erase(it);
        break;
      }
  adapter_event(HB_ADAPTER_DEATH, offset, died, false);
}

// Affects later requests only; a subscription already accepted keeps receiving events.
void FakeTopology::RefuseSubscriptionsTo(int offset) {
  std::lock_guard<std::mutex> lock(mu_);
  refusedOffset_ = offset;
}

void FakeTopology::Ffdc(const std::string& id) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& c : clients_) {
    if (!c->configSent) continue;
    client_packet_header h;
    h.kind = HB_FFDC_ID;
    // Longer ids are cut to the field's size, and one that fills the field has no terminator.
    std::memcpy(h.ffdc_id, id.data(), std::min(id.size(), sizeof h.ffdc_id));
    send(*c, encode_client_packet(h, nullptr, 0, kHostOrder));
  }
}

// Logs a single "gone" however many clients there were, whereas a client that leaves by itself
// gets a line of its own.
void FakeTopology::DropClients() {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& c : clients_) ::close(c->fd);
  clients_.clear();
  log("gone");
}

ClientLog FakeTopology::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

// Lines logged before the call count too, so an old match returns true at once. Being a prefix
// test, "ack 1" is also met by "ack 10".
bool FakeTopology::WaitForLog(const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, timeout, [&] {
    for (const std::string& l : log_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  });
}

std::vector<std::string> FakeTopology::Subscriptions() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  for (auto& c : clients_)
    for (const Client::Sub& s : c->subs) out.push_back(s.name);
  return out;
}

// Looks at subscriptions held now, not at the log, so one already cancelled doesn't count. It is
// woken by the line handle logs after storing a subscription.
bool FakeTopology::WaitForSubscription(const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, timeout, [&] {
    for (auto& c : clients_)
      for (const Client::Sub& s : c->subs)
        if (s.name.rfind(prefix, 0) == 0) return true;
    return false;
  });
}

int FakeTopology::Clients() const {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<int>(clients_.size());
}

}  // namespace fake_topo
