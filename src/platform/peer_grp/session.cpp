/*
 * Runs the process's one connection to the daemon: setup connects and waits for the init answer,
 * pump reads frames and sorts them into pings_ and queue_, and dispatch hands the entries to
 * callbacks. mu_ guards the queues and memberships but is released around callbacks, polls and
 * socket writes, after which generation_ tells whether the session has ended meanwhile. Requests
 * are checked and encoded under mu_, then written under the connection's write_mu. busy_ holds the
 * keys of running callbacks, which keeps one membership's notifications in order. A failed read or
 * write ends in go_lost.
 */
#include "platform/peer_grp/session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <type_traits>

#include "platform/peer_grp/client_settings.h"
#include "platform/peer_grp/notification_views.h"
#include "platform/peer_grp/protocol_cache.h"

namespace {

// Keys for entries that belong to no membership. They share busy_ with the membership tokens, so
// at most one callback of each of these kinds runs at a time.
constexpr std::int64_t kPingKey = -1;
constexpr std::int64_t kDomainKey = -2;
constexpr std::int64_t kUnroutedErrorKey = -3;

// A missing list names no one, so a notification without changing providers never counts as being
// about this provider.
bool names(const std::optional<std::vector<peer_grp_provider_t>>& list, peer_grp_provider_t p) {
  if (!list) return false;
  for (const auto& q : *list)
    if (q == p) return true;
  return false;
}

// The steady clock keeps deadlines right when the wall clock is set forward or back.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Host byte order is enough because the socket is local: both ends run on the same machine.
std::vector<std::uint8_t> encode(const CohortRequest& r) { return encode_request(r, pgwire::kHostOrder); }

}  // namespace

// The descriptors of one connection. They close when the last holder lets go,
// so a thread still polling them never sees them reused.
struct Session::Connection {
  int sock = -1;
  int epfd = -1;
  int evfd = -1;    // readable while a notification waits or the connection is lost
  int wakefd = -1;  // ends a blocked reader's poll
  // Mirrors whether evfd currently holds a count, so update_signal writes or reads it only on a
  // change.
  bool signalled = false;
  // Held for a whole frame, so that frames of different threads do not mix on the stream.
  std::mutex write_mu;

  // Descriptors start at -1, so a connection abandoned halfway through setup closes just those it
  // had opened.
  ~Connection() {
    for (int fd : {sock, epfd, evfd, wakefd})
      if (fd >= 0) ::close(fd);
  }
};

Session& Session::instance() {
  static Session s;
  return s;
}

// --- Set-up and end -------------------------------------------------------------

int Session::setup(const SetupArgs& args, int* descriptor) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    forget_if_forked();
    if (state_ != State::kIdle) return PEER_GRP_EXISTS;
    // Claims the session before the lock is released: a second setup now gets PEER_GRP_EXISTS,
    // requests get PEER_GRP_NO_INIT, and quit leaves the unfinished session alone.
    state_ = State::kSettingUp;
    owner_ = ::getpid();
    ++generation_;
    args_ = args;
    setup_broken_ = false;
    setup_info_.reset();
    stats_ = {};
    timeout_ms_ = client_timeout_ms();
  }
  // For use without mu_ held, since it takes the lock itself. It returns the session to idle so
  // that setup can be tried again.
  auto fail = [this](int rc) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_locked();
    return rc;
  };

  auto c = std::make_shared<Connection>();
  c->sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->sock < 0) return fail(PEER_GRP_SOCK_CREATE_FAILED);
  std::string path = client_socket_path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating null must fit too: with the 108 bytes Linux gives sun_path, the longest usable
  // path has 107.
  if (path.size() >= sizeof addr.sun_path) return fail(PEER_GRP_SOCK_INIT_FAILED);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int r;
  do {
    r = ::connect(c->sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(PEER_GRP_CONNECT_FAILED);
  // Switched only after the blocking connect. pump calls recv with mu_ held until the socket is
  // empty, and on a blocking socket that last recv would stop every other call.
  int flags = ::fcntl(c->sock, F_GETFL);
  if (flags < 0 || ::fcntl(c->sock, F_SETFL, flags | O_NONBLOCK) < 0) return fail(PEER_GRP_SOCK_INIT_FAILED);
  c->evfd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  c->wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  c->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  if (c->evfd < 0 || c->wakefd < 0 || c->epfd < 0) return fail(PEER_GRP_SOCK_INIT_FAILED);
  // The caller selects on epfd, which is readable when either the socket has data or evfd is
  // raised. That covers notifications already read from the socket, which the socket alone would
  // no longer show.
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = c->sock;
  if (::epoll_ctl(c->epfd, EPOLL_CTL_ADD, c->sock, &ev) < 0) return fail(PEER_GRP_SOCK_INIT_FAILED);
  ev.data.fd = c->evfd;
  if (::epoll_ctl(c->epfd, EPOLL_CTL_ADD, c->evfd, &ev) < 0) return fail(PEER_GRP_SOCK_INIT_FAILED);

  {
    std::lock_guard<std::mutex> lk(mu_);
    conn_ = c;
    framer_ = std::make_unique<FrameAssembler>(FrameAssembler::Stream::kNotifications, pgwire::kHostOrder,
                                               kMaxNotificationBody);
  }

  cohort_init_msg init;
  init.pid = static_cast<std::int32_t>(::getpid());
  init.responsiveness = args.responsiveness;
  init.supp_version = kPeerGrpClientLevel;
  init.supp_euid = ::geteuid();
  init.supp_egid = ::getegid();
  init.sock_ctrl = args.sock_ctrl;
  init.deactivate_script = args.deactivate_script;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd)) init.cwd = cwd;
  // A daemon that refuses the client closes the connection at once.
  if (write_frame(c, encode(init)) != 0) return fail(PEER_GRP_CONNECT_FAILED);

  // One deadline for the whole wait: other frames arriving before the answer do not extend it.
  long long deadline = now_ms() + timeout_ms_;
  for (;;) {
    std::vector<std::vector<std::uint8_t>> acks;
    bool answered = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      pump(acks);
      // An answer is looked at before a broken connection: if the daemon answered and then closed,
      // setup succeeds and a later read finds the end of the stream.
      answered = setup_info_.has_value();
      if (!answered && setup_broken_) {
        // A framer that is not broken means the stream itself ended, which counts as a refusal. A
        // broken one means that the daemon sent a frame which could not be taken apart.
        bool refused = !framer_->broken();
        reset_locked();
        return refused ? PEER_GRP_CONNECT_FAILED : PEER_GRP_SOCK_INIT_FAILED;
      }
    }
    // Written outside mu_, because write_frame may wait for the socket to take the data.
    for (const auto& a : acks)
      if (write_frame(c, a) != 0) return fail(PEER_GRP_CONNECT_FAILED);
    if (answered) break;
    long long left = deadline - now_ms();
    if (left <= 0) return fail(PEER_GRP_SOCK_INIT_FAILED);
    pollfd p{c->sock, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }

  std::lock_guard<std::mutex> lk(mu_);
  state_ = State::kConnected;
  active_version_ = setup_info_->active_version;
  update_signal();
  *descriptor = c->epfd;
  return PEER_GRP_OK;
}

// Needs mu_ held. The new generation tells threads that return from a callback, poll or write that
// their session is gone; the shutdown, the wakefd write and the notify get them out of their
// waits. busy_ is left alone because a callback may still be running, and its Release expects to
// find its key there.
void Session::reset_locked() {
  ++generation_;
  state_ = State::kIdle;
  if (conn_) {
    ::shutdown(conn_->sock, SHUT_RDWR);
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(conn_->wakefd, &one, sizeof one);
  }
  conn_.reset();
  framer_.reset();
  members_.clear();
  pings_.clear();
  queue_.clear();
  cv_.notify_all();
}

void Session::forget_if_forked() {
  if (state_ == State::kIdle || owner_ == ::getpid()) return;
  // A child of fork(): the connection is its parent's. Its descriptors close
  // here without a word on the socket, which the parent still uses.
  ++generation_;
  state_ = State::kIdle;
  conn_.reset();
  framer_.reset();
  members_.clear();
  pings_.clear();
  queue_.clear();
  // The threads that ran these callbacks or polled the socket do not exist in the child, so nobody
  // else would ever clear their marks.
  busy_.clear();
  reader_active_ = false;
}

// A session still being set up is left to setup, which resets it itself on failure.
void Session::quit() {
  std::lock_guard<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ == State::kConnected || state_ == State::kLost) reset_locked();
}

// --- Reading --------------------------------------------------------------------

void Session::pump(std::vector<std::vector<std::uint8_t>>& acks) {
  if (!conn_ || !framer_ || (state_ != State::kConnected && state_ != State::kSettingUp)) return;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::recv(conn_->sock, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      go_lost();
      return;
    }
    std::vector<FrameAssembler::Frame> frames;
    bool ok = framer_->feed(buf, static_cast<std::size_t>(n), frames);
    // Frames completed before the stream broke are still handled, so go_lost puts its closing
    // notifications behind them.
    for (const auto& f : frames) handle_frame(f, acks);
    if (!ok) {
      go_lost();
      return;
    }
    // A short read emptied the socket; what comes later makes the
    // descriptor readable again.
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  update_signal();
}

void Session::handle_frame(const FrameAssembler::Frame& f, std::vector<std::vector<std::uint8_t>>& acks) {
  ++stats_.gs_notifications_read;
  PeerGrpNotification note;
  // The small header and the init answer must come together: either one without the other makes
  // the frame malformed.
  if (decode_notification(f.hdr.type, f.body.data(), f.body.size(), pgwire::kHostOrder, note) != WireStatus::kOk ||
      f.small_header != std::holds_alternative<InitialSetupNotification>(note)) {
    ++stats_.gs_notifications_malformed;
    return;
  }
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, InitialSetupNotification>) {
          // Only the first answer during setup counts; later ones are ignored.
          if (state_ == State::kSettingUp && !setup_info_) setup_info_ = n;
        } else if constexpr (std::is_same_v<T, ResponsivenessNotification>) {
          // With a callback the check waits in pings_, which take_deliverable empties ahead of
          // queue_. Without one it is answered even while no callback can run.
          if (args_.responsiveness_cb) {
            Pending p;
            p.note = n;
            p.key = kPingKey;
            pings_.push_back(std::move(p));
          } else {
            acks.push_back(encode(cohort_responsiveness_ack_msg{PEER_GRP_CALLBACK_OK, n.protocol_token}));
            ++stats_.gs_pings_answered;
          }
        } else if constexpr (std::is_same_v<T, ProtocolNotification>) {
          route_protocol(std::move(n));
        } else if constexpr (std::is_same_v<T, AnnouncementNotification>) {
          Membership* m = members_.find(n.provider_token);
          if (!m || m->kind != Membership::Kind::kProvider) {
            ++stats_.gs_notifications_unrouted;
            return;
          }
          Pending p = pending_for(n.provider_token, *m);
          p.announcement_cb = m->announcement_cb;
          p.note = std::move(n);
          queue_.push_back(std::move(p));
        } else if constexpr (std::is_same_v<T, SubscriptionNotification>) {
          Membership* m = members_.find(n.subscriber_token);
          if (!m || m->kind != Membership::Kind::kSubscriber) {
            ++stats_.gs_notifications_unrouted;
            return;
          }
          m->last_token = n.group_protocol_token;
          // Worked out before n is moved into the entry. A notification with both the dissolved
          // and the persistent bit leaves the subscription in place.
          bool ends = (n.subscription_type & PEER_GRP_SUBSCRIPTION_DISSOLVED) &&
                      !(n.subscription_type & PEER_GRP_SUBSCRIPTION_PERSISTENT);
          Pending p = pending_for(n.subscriber_token, *m);
          p.subscription_cb = m->subscription_cb;
          p.note = std::move(n);
          queue_.push_back(std::move(p));
          // The entry already holds the callback and context, so this last notification is still
          // delivered although its membership is gone.
          if (ends) members_.remove(p.token);
        } else if constexpr (std::is_same_v<T, DelayedErrorNotification>) {
          Pending p;
          p.key = kUnroutedErrorKey;
          if (Membership* m = members_.find(n.request_token)) {
            p = pending_for(n.request_token, *m);
            // A refused join or subscribe leaves no membership behind.
            bool refused_join = m->kind == Membership::Kind::kProvider && !m->joined && n.protocol_type == PEER_GRP_JOIN;
            bool refused_sub = m->kind == Membership::Kind::kSubscriber && n.protocol_type == PEER_GRP_SUBSCRIPTION;
            if (refused_join || refused_sub) members_.remove(n.request_token);
          }
          // Tested only after the membership has been dealt with: a refused join ends its
          // membership even if nobody listens for errors.
          if (!args_.error_cb) return;
          p.note = std::move(n);
          queue_.push_back(std::move(p));
        } else if constexpr (std::is_same_v<T, DomainEventNotification>) {
          // Kept up to date without a callback as well, because norq_active_version reads it.
          if (n.domain_event_type == PEER_GRP_DOMAIN_VERSION) active_version_ = n.version;
          if (!args_.domain_control_cb) return;
          Pending p;
          p.key = kDomainKey;
          p.note = std::move(n);
          queue_.push_back(std::move(p));
        }
        // First-failure ids and adapter packages have no callback.
      },
      note);
}

// Copies what delivery needs, so the entry outlives the membership. Using the token as key
// serialises the membership's callbacks; the serial lets deliver_one notice that the token has
// since passed to another membership.
Session::Pending Session::pending_for(peer_grp_token_t token, const Membership& m) {
  Pending p;
  p.key = p.token = token;
  p.serial = m.serial;
  p.context = m.context;
  return p;
}

// Updates the membership when the notification is read, not when it is delivered, so request
// checks may already see a protocol's end while its callback still waits in queue_. n is taken by
// value because cached fields are filled into it.
void Session::route_protocol(ProtocolNotification n) {
  Membership* m = members_.find(n.provider_token);
  if (!m || m->kind != Membership::Kind::kProvider) {
    ++stats_.gs_notifications_unrouted;
    return;
  }
  // Must come before the tests below, which read changing_providers: an approval may leave that
  // list to the cache, and without it an approved leave or expel of this provider would go
  // unnoticed.
  if (m->cached && continues_protocol(n, *m->cached)) fill_cached_fields(n, *m->cached);
  if (n.protocol_token) m->last_token = *n.protocol_token;
  bool final = n.notification_type != PEER_GRP_N_PHASE_NOTIFICATION;
  if (final) {
    m->protocol_running = false;
    m->cached.reset();
    m->vote_owed.reset();
  } else {
    m->protocol_running = true;
    // The completed notification is kept, not the one received. If phase 1 carries the membership
    // and phase 2 asks for it from the cache, phase 3 can still take it from the copy of phase 2.
    m->cached = n;
  }
  bool self_changing = names(n.changing_providers, m->self);
  bool ends = false;
  switch (n.protocol_type) {
    case PEER_GRP_JOIN:
      // A provider not yet joined hears of no join but its own: an approval
      // that names no changing providers (the daemon leaves them to a
      // notification of the first phase this provider never had, as the
      // first provider of a group) approves it all the same.
      if ((self_changing || (!m->joined && !n.changing_providers)) &&
          n.notification_type == PEER_GRP_APPROVED_NOTIFICATION)
        m->joined = true;
      // Only a provider that is not yet joined ends here; a rejection naming one that has joined
      // leaves it a member.
      if (self_changing && !m->joined && n.notification_type == PEER_GRP_REJECTED_NOTIFICATION) ends = true;
      break;
    case PEER_GRP_LEAVE:
      // The leaver hears of its leave once and is out after it.
      ends = self_changing;
      break;
    case PEER_GRP_FAILURE_LEAVE:
    case PEER_GRP_CAST_OUT:
    case PEER_GRP_EXPEL:
      // The n-phase rounds leave the provider in place, since the proposal may still be rejected.
      ends = self_changing && n.notification_type == PEER_GRP_APPROVED_NOTIFICATION;
      break;
    default: break;
  }
  Pending p = pending_for(n.provider_token, *m);
  p.protocol_cb = n.notification_type == PEER_GRP_N_PHASE_NOTIFICATION ? m->n_phase_cb
                  : n.notification_type == PEER_GRP_APPROVED_NOTIFICATION ? m->approved_cb
                                                                          : m->rejected_cb;
  p.note = std::move(n);
  queue_.push_back(std::move(p));
  if (ends) members_.remove(p.token);
}

// Needs mu_ held. During setup it only sets a flag, which setup's loop turns into a return code.
// Later calls find kLost and return, so each membership gets its closing notification once.
void Session::go_lost() {
  if (state_ == State::kSettingUp) {
    setup_broken_ = true;
    return;
  }
  if (state_ != State::kConnected) return;
  state_ = State::kLost;
  // What the daemon can no longer say: its end, to every membership.
  for (peer_grp_token_t t : members_.tokens()) {
    Membership* m = members_.find(t);
    Pending p = pending_for(t, *m);
    if (m->kind == Membership::Kind::kProvider) {
      p.announcement_cb = m->announcement_cb;
      p.note = AnnouncementNotification{t, PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY, {m->self}};
    } else {
      p.subscription_cb = m->subscription_cb;
      SubscriptionNotification s;
      s.subscriber_token = t;
      s.subscription_type = PEER_GRP_SUBSCRIPTION_GS_HAS_DIED;
      s.group_protocol_token = m->last_token;
      p.note = std::move(s);
    }
    // Appended at the end, so notifications already queued for the membership are delivered first.
    queue_.push_back(std::move(p));
  }
  members_.clear();
  update_signal();
  cv_.notify_all();
}

// --- Delivering -----------------------------------------------------------------

bool Session::take_deliverable(Pending& out) {
  if (!pings_.empty() && !busy_.count(kPingKey)) {
    out = std::move(pings_.front());
    pings_.pop_front();
    return true;
  }
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (busy_.count(it->key)) continue;
    out = std::move(*it);
    queue_.erase(it);
    return true;
  }
  return false;
}

bool Session::has_deliverable() const {
  if (!pings_.empty() && !busy_.count(kPingKey)) return true;
  for (const auto& p : queue_)
    if (!busy_.count(p.key)) return true;
  return false;
}

// Brings evfd in line with the queues; call it with mu_ held after changing state_, the queues or
// busy_. Entries whose key is busy do not raise it, since a dispatcher woken for them could
// deliver nothing. Once the connection is lost it stays raised.
void Session::update_signal() {
  if (!conn_ || hold_signal_ > 0) return;
  bool want = state_ == State::kLost || has_deliverable();
  if (want == conn_->signalled) return;
  std::uint64_t v = 1;
  if (want) {
    [[maybe_unused]] auto w = ::write(conn_->evfd, &v, sizeof v);
  } else {
    [[maybe_unused]] auto r = ::read(conn_->evfd, &v, sizeof v);
  }
  conn_->signalled = want;
}

// Enters and returns with lk locked, but unlocks it for the callback. Returns false when nothing
// can be delivered now, which includes entries waiting behind a busy key.
bool Session::deliver_one(std::unique_lock<std::mutex>& lk) {
  Pending p;
  if (!take_deliverable(p)) return false;
  busy_.insert(p.key);
  update_signal();
  ++stats_.gs_notifications_delivered;
  std::shared_ptr<Connection> c = conn_;
  std::uint64_t gen = generation_;
  // The vote becomes due on delivery, not on reading. The serial check keeps a membership that has
  // taken over the token from inheriting it.
  if (auto* n = std::get_if<ProtocolNotification>(&p.note)) {
    Membership* m = members_.find(p.token);
    // A vote is owed unless the protocol's end has been read meanwhile.
    if (m && m->serial == p.serial && m->protocol_running && n->notification_type == PEER_GRP_N_PHASE_NOTIFICATION)
      m->vote_owed = n->protocol_token.value_or(m->last_token);
  }
  // Copied while locked: once mu_ is released, another thread may end the session and a new setup
  // may replace args_.
  auto responsiveness_cb = args_.responsiveness_cb;
  auto error_cb = args_.error_cb;
  auto domain_cb = args_.domain_control_cb;

  // Runs after the callback, also when it throws: the key is free again.
  struct Release {
    Session* s;
    std::unique_lock<std::mutex>& lk;
    std::int64_t key;
    // Deferred entries with this key become deliverable here, so other dispatchers are woken. When
    // the callback threw, lk is still unlocked and has to be taken before busy_ is touched.
    ~Release() {
      if (!lk.owns_lock()) lk.lock();
      s->busy_.erase(s->busy_.find(key));
      s->update_signal();
      s->cv_.notify_all();
    }
  } release{this, lk, p.key};

  std::vector<std::vector<std::uint8_t>> after;
  lk.unlock();
  // Lives on this stack frame, so the pointers handed to the callback end with the delivery.
  NotificationView view;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ResponsivenessNotification>) {
          int rc = responsiveness_cb ? responsiveness_cb(view.responsiveness(n)) : PEER_GRP_CALLBACK_OK;
          after.push_back(encode(cohort_responsiveness_ack_msg{rc, n.protocol_token}));
        } else if constexpr (std::is_same_v<T, ProtocolNotification>) {
          if (p.protocol_cb) p.protocol_cb(view.protocol(n, p.context));
        } else if constexpr (std::is_same_v<T, AnnouncementNotification>) {
          if (p.announcement_cb) p.announcement_cb(view.announcement(n, p.context));
        } else if constexpr (std::is_same_v<T, SubscriptionNotification>) {
          if (p.subscription_cb) p.subscription_cb(view.subscription(n, p.context));
          if (n.ack_required) after.push_back(encode(cohort_master_hostmbrship_ack_msg{n.subscriber_token, n.group_protocol_token}));
        } else if constexpr (std::is_same_v<T, DelayedErrorNotification>) {
          if (error_cb) error_cb(view.delayed_error(n, p.context));
        } else if constexpr (std::is_same_v<T, DomainEventNotification>) {
          if (domain_cb) domain_cb(view.domain(n));
        }
      },
      p.note);
  // Acknowledgements go out after the callback has returned, still without mu_. A callback that
  // throws skips this step.
  if (!after.empty()) {
    bool lost = false;
    for (const auto& f : after) {
      if (c && write_frame(c, f) != 0) {
        lost = true;
        break;
      }
    }
    lk.lock();
    if (std::holds_alternative<ResponsivenessNotification>(p.note)) ++stats_.gs_pings_answered;
    if (lost && gen == generation_) connection_failed(c);
  }
  return true;
}

// A lost session is still accepted, so that the entries go_lost queued can be delivered before the
// caller is told of the loss.
int Session::dispatch(int flags) {
  std::unique_lock<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ != State::kConnected && state_ != State::kLost) return PEER_GRP_NO_INIT;
  std::uint64_t gen = generation_;
  auto read_and_answer = [&] {
    std::vector<std::vector<std::uint8_t>> acks;
    pump(acks);
    if (!acks.empty()) send_unlocked(lk, conn_, acks);
  };
  if (flags != PEER_GRP_BLOCKING) {
    // Each delivery would clear and set the signal again: set it once, at
    // the end, to what is left.
    ++hold_signal_;
    struct Held {
      Session* s;
      std::unique_lock<std::mutex>& lk;
      ~Held() {
        if (!lk.owns_lock()) lk.lock();
        --s->hold_signal_;
        s->update_signal();
      }
    } held{this, lk};
    read_and_answer();
    // The generation is tested before each delivery: a callback runs unlocked, and the session may
    // have been replaced by the time it returns.
    while (gen == generation_ && deliver_one(lk)) {
    }
    if (gen != generation_) return PEER_GRP_NO_INIT;
    // The loop may stop with entries left whose keys are busy in other threads. The result is then
    // 0, and the loss is reported by a later call.
    return state_ == State::kLost && queue_.empty() && pings_.empty() ? PEER_GRP_DISPATCH_CONNECTION_LOST : 0;
  }
  read_and_answer();
  for (;;) {
    if (gen != generation_) return PEER_GRP_NO_INIT;
    if (deliver_one(lk)) return gen == generation_ ? 0 : PEER_GRP_NO_INIT;
    // What is left belongs to keys busy in other threads. Their Release notifies cv_ when they
    // finish.
    if (state_ == State::kLost) {
      if (queue_.empty() && pings_.empty()) return PEER_GRP_DISPATCH_CONNECTION_LOST;
      cv_.wait_for(lk, std::chrono::seconds(1));
      continue;
    }
    // One thread polls the socket for all blocked dispatchers; the rest wait on cv_ and look at
    // the queue again once it has read.
    if (reader_active_) {
      cv_.wait_for(lk, std::chrono::seconds(1));
      continue;
    }
    reader_active_ = true;
    // This copy keeps the descriptors open through the unlocked poll, even if the session is ended
    // meanwhile.
    std::shared_ptr<Connection> c = conn_;
    lk.unlock();
    pollfd fds[2] = {{c->sock, POLLIN, 0}, {c->wakefd, POLLIN, 0}};
    ::poll(fds, 2, 1000);
    lk.lock();
    reader_active_ = false;
    // After a change of generation conn_ may belong to another session, so nothing is read and the
    // loop's first test returns.
    if (gen == generation_) read_and_answer();
    cv_.notify_all();
  }
}

// --- Writing --------------------------------------------------------------------

int Session::write_frame(const std::shared_ptr<Connection>& c, const std::vector<std::uint8_t>& frame) {
  std::lock_guard<std::mutex> wl(c->write_mu);
  std::size_t off = 0;
  long long deadline = now_ms() + timeout_ms_;
  while (off < frame.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(c->sock, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      long long left = deadline - now_ms();
      if (left <= 0) return -1;
      pollfd p{c->sock, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return -1;
  }
  return 0;
}

void Session::send_unlocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Connection>& c,
                            const std::vector<std::vector<std::uint8_t>>& frames) {
  if (!c) return;
  std::uint64_t gen = generation_;
  lk.unlock();
  bool failed = false;
  for (const auto& f : frames)
    if (write_frame(c, f) != 0) {
      failed = true;
      break;
    }
  lk.lock();
  if (failed && gen == generation_) connection_failed(c);
}

// Needs mu_ held. A connection that is no longer the current one is ignored, so a late write error
// cannot end a newer session.
void Session::connection_failed(const std::shared_ptr<Connection>& c) {
  // A frame cut in the middle would garble the stream: the connection is over.
  if (c != conn_) return;
  ::shutdown(c->sock, SHUT_RDWR);
  go_lost();
}

// --- Requests -------------------------------------------------------------------

int Session::send_request_locked(std::unique_lock<std::mutex>& lk, const std::vector<std::uint8_t>& frame) {
  ++stats_.gs_requests_sent;
  std::shared_ptr<Connection> c = conn_;
  std::uint64_t gen = generation_;
  lk.unlock();
  int w = write_frame(c, frame);
  lk.lock();
  if (w != 0) {
    if (gen == generation_) connection_failed(c);
    return PEER_GRP_NO_INIT;
  }
  return PEER_GRP_OK;
}

// plan runs with mu_ held and must not call Session functions that lock it, such as
// state_value_limit: the mutex is not recursive.
int Session::request(peer_grp_token_t token, Need need, const std::function<RequestPlan(Membership&)>& plan) {
  std::unique_lock<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ != State::kConnected) return PEER_GRP_NO_INIT;
  Membership* m = members_.find(token);
  if (!m) return PEER_GRP_BAD_MEMBER_TOKEN;
  bool provider = m->kind == Membership::Kind::kProvider;
  // Kind and need must agree: a provider token where a subscriber is needed compares true with
  // true and is refused; a subscriber token where a provider is needed compares false with false,
  // with the same result.
  if ((need == Need::kSubscriber) == provider) return PEER_GRP_BAD_MEMBER_TOKEN;
  if (need == Need::kJoinedProvider && !m->joined) return PEER_GRP_NOT_A_MEMBER;
  RequestPlan p = plan(*m);
  if (p.rc != PEER_GRP_OK) return p.rc;
  std::vector<std::uint8_t> frame = encode(p.request);
  if (frame.size() > kMaxRequestBody + kMsgHdrSize) return PEER_GRP_BAD_PARAMETER;
  // Removed before the write unlocks mu_, so no other thread can start a request on a membership
  // that is ending.
  if (p.end_membership) members_.remove(token);
  return send_request_locked(lk, frame);
}

// For requests that name no membership; only a live connection is required.
int Session::request(const CohortRequest& req) {
  std::unique_lock<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ != State::kConnected) return PEER_GRP_NO_INIT;
  std::vector<std::uint8_t> frame = encode(req);
  return send_request_locked(lk, frame);
}

int Session::add_membership(Membership m,
                            const std::function<CohortRequest(peer_grp_token_t, const Membership&)>& build,
                            peer_grp_token_t* token) {
  std::unique_lock<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ != State::kConnected) return PEER_GRP_NO_INIT;
  m.self._gs_node_number = setup_info_ ? setup_info_->node_number : 0;
  // Registered before the request is sent: another thread may read the daemon's reply before the
  // write returns, and it must find the token.
  std::optional<peer_grp_token_t> t = members_.add(std::move(m));
  if (!t) return PEER_GRP_NO_MEMORY;
  std::vector<std::uint8_t> frame = encode(build(*t, *members_.find(*t)));
  int rc = send_request_locked(lk, frame);
  // The caller's token is set only on success. If the write fails, go_lost has removed the new
  // membership with the others.
  if (rc == PEER_GRP_OK) *token = *t;
  return rc;
}

// --- Queries --------------------------------------------------------------------

int Session::norq_active_version(peer_grp_norq_version_t* version) {
  std::lock_guard<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ != State::kConnected && state_ != State::kLost) return PEER_GRP_NO_INIT;
  *version = active_version_;
  return PEER_GRP_OK;
}

int Session::setup_info(peer_grp_setup_info_t* info) {
  std::lock_guard<std::mutex> lk(mu_);
  forget_if_forked();
  if ((state_ != State::kConnected && state_ != State::kLost) || !setup_info_) return PEER_GRP_NO_INIT;
  *info = {};
  info->gs_node_number = setup_info_->node_number;
  info->gs_limits = setup_info_->limits;
  info->gs_master_delegated = setup_info_->master_delegated;
  // *info was zeroed and one byte is held back, so the name stays terminated; it is cut after 40
  // bytes.
  std::strncpy(info->gs_master_prog_name, setup_info_->master_prog_name.c_str(), sizeof info->gs_master_prog_name - 1);
  info->gs_active_version = active_version_;
  info->gs_daemon_level = setup_info_->daemon_compiled_gs_level;
  info->gs_configured_node_count = setup_info_->number_of_configured_nodes;
  return PEER_GRP_OK;
}

int Session::provider_id(peer_grp_token_t token, peer_grp_provider_t* provider) {
  std::lock_guard<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ != State::kConnected) return PEER_GRP_NO_INIT;
  Membership* m = members_.find(token);
  if (!m || m->kind != Membership::Kind::kProvider) return PEER_GRP_BAD_MEMBER_TOKEN;
  *provider = m->self;
  return PEER_GRP_OK;
}

int Session::membership(peer_grp_token_t token) {
  std::lock_guard<std::mutex> lk(mu_);
  forget_if_forked();
  if (state_ != State::kConnected) return PEER_GRP_NO_INIT;
  return members_.find(token) ? PEER_GRP_OK : PEER_GRP_BAD_MEMBER_TOKEN;
}

// Works without a session: the counts of the last one stay readable after quit, until the next
// setup clears them.
int Session::statistics(peer_grp_statistics_t* stats) {
  std::lock_guard<std::mutex> lk(mu_);
  forget_if_forked();
  *stats = stats_;
  return PEER_GRP_OK;
}

// Uses the constant until an init answer is held, or when the daemon's limit is not positive.
std::uint32_t Session::state_value_limit() {
  std::lock_guard<std::mutex> lk(mu_);
  if (setup_info_ && setup_info_->limits.max_state_value_length > 0)
    return static_cast<std::uint32_t>(setup_info_->limits.max_state_value_length);
  return kPeerGrpMaxStateValueLength;
}
