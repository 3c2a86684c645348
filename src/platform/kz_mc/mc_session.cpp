/*
 * Carries groups of records between client threads and the daemon over a local or TCP stream,
 * optionally signed. After connect_to, exchange sends a group and waits until every request id in
 * it has its last answer. There is no reader thread: one waiting thread reads for all, sorts
 * answers by id and notifications into a queue, and wakes the others. mutex_ guards that shared
 * state and is released during the read, while send_mutex_ keeps groups whole and in sequence. The
 * first failure of the stream stays in broken_ and ends further exchanges.
 */
#include "platform/kz_mc/mc_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "platform/kz_sec/handle_table.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/signature_blocks.h"

namespace kzmc {

namespace {

constexpr const char* kCatalog = "kzmc.cat";

// The table is created on first use, so it does not depend on the order in which static objects of
// other files are initialised.
kzsec::HandleTable<Session>& sessions() {
  static kzsec::HandleTable<Session> t;
  return t;
}

// Kept per thread, so a failure in one thread does not change what another thread reads as its
// last daemon error.
thread_local std::uint32_t t_last_daemon_error = 0;

// A request whose answers came within this long is followed by up to that
// long of looking for the next answers without sleeping: they then find the
// client awake, and neither end pays for a wake-up. The looking takes at most
// half the time that passes (2 ms banked); a session with no request out, or
// whose answers come slower, never looks.
constexpr std::int64_t kAnswerSpinNs = 100'000;
// Time is credited at half the rate it passes, so an empty bank is full again after 4 ms.
constexpr std::int64_t kSpinBankNs = 2'000'000;
// Two looks this far apart mean the thread lost the processor between them:
// others want it, and looking on would only wait for the next turn.
constexpr std::int64_t kLostProcessorNs = 20'000;

// The monotonic clock keeps deadlines and spin limits right when the wall clock is set.
std::int64_t mono_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// An empty variable counts as unset, which gives /var/kz/IW/soc/mc/clsrv.
std::string socket_path() {
  const char* root = std::getenv("KZ_TAV_VAR_DIR");
  return std::string(root && *root ? root : "/var/kz") + "/IW/soc/mc/clsrv";
}

// The daemon's TCP port: the contact's, else the test setting
// "KZ_TAV_TCP_PORT" (a test's daemon on a port of its own; a value that is no
// port is an error, never a fall-back to another daemon), else the service
// "tav". Below 0 after a failure: minus its code (the error is set).
int tcp_port(int given) {
  if (given > 0 && given < 65536) return given;
  if (const char* v = std::getenv("KZ_TAV_TCP_PORT")) {
    char* end = nullptr;
    errno = 0;
    // The first character must be a digit, because strtol would accept blanks and a sign. For
    // "+700" end stays null, for "70x" it stops at the x, and both are refused; a number too large
    // for long shows in errno.
    long p = *v >= '0' && *v <= '9' ? std::strtol(v, &end, 10) : 0;
    if (end && !*end && errno == 0 && p > 0 && p < 65536) return static_cast<int>(p);
    std::string why = std::string("the test setting KZ_TAV_TCP_PORT=") + v + " is not a port number (1 to 65535)";
    return -fail(MC_EINVAL, "connect", why.c_str());
  }
  servent se{};
  servent* found = nullptr;
  char buf[1024];
  // The lookup can return 0 with no entry found, so both are tested. The port comes in network
  // byte order.
  if (getservbyname_r("tav", "tcp", &se, buf, sizeof buf, &found) == 0 && found) return ntohs(found->s_port);
  return -fail(MC_ENOSESSION, "connect", "no TCP port: the service \"tav\" is not defined");
}

// The signature is copied out before the library's buffer is released, so the result does not
// depend on ctx or on that buffer.
Bytes sign(sec_context_t ctx, const std::uint8_t* p, std::size_t n) {
  sec_buffer_s in{static_cast<std::int32_t>(n), const_cast<std::uint8_t*>(p)}, sig{};
  Bytes out;
  if (sec_sign_data_v(ctx, &in, 1, &sig) == 0 && sig.value)
    out.assign(static_cast<std::uint8_t*>(sig.value), static_cast<std::uint8_t*>(sig.value) + sig.length);
  sec_release_buffer(&sig);
  return out;
}

bool verify(sec_context_t ctx, const std::uint8_t* p, std::size_t n, const Bytes& sig) {
  sec_buffer_s in{static_cast<std::int32_t>(n), const_cast<std::uint8_t*>(p)};
  sec_buffer_s s{static_cast<std::int32_t>(sig.size()), const_cast<std::uint8_t*>(sig.data())};
  return sec_verify_data_v(ctx, &in, 1, &s) == 0;
}

}  // namespace

// Returns the code it was given, so that callers can report and return in one statement.
int fail(int code, const char* function, const char* text) {
  t_last_daemon_error = 0;  // this failure is the caller's side: no daemon answer to report
  cu_set_error_1(code, nullptr, kCatalog, 1, code, "%1$d %2$s: %3$s", code, function, text);
  return code;
}

// Uses the daemon's own message, or its number in hex without one: error 0x1f gives "the daemon
// answered with error 0x1f". Newlines at the end are cut, since the text is set into a longer
// line.
int fail_daemon(int code, const char* function, std::uint32_t daemon_error, const std::string& message) {
  t_last_daemon_error = daemon_error;
  char err[16];
  std::snprintf(err, sizeof err, "0x%x", daemon_error);
  std::string text = message.empty() ? std::string("the daemon answered with error ") + err : message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  cu_set_error_1(code, nullptr, kCatalog, 1, code, "%1$d %2$s: %3$s", code, function, text.c_str());
  return code;
}

void set_last_daemon_error(std::uint32_t e) { t_last_daemon_error = e; }
std::uint32_t last_daemon_error() { return t_last_daemon_error; }

// The shared pointer keeps the session alive for the caller even if another thread withdraws the
// handle meanwhile.
std::shared_ptr<Session> find_session(mc_sess_hndl_t handle) {
  auto s = sessions().find(handle);
  if (!s) fail(MC_EINVAL, "session", "no such session");
  return s;
}

mc_sess_hndl_t publish_session(std::shared_ptr<Session> s) { return sessions().add(std::move(s)); }
std::shared_ptr<Session> withdraw_session(mc_sess_hndl_t handle) { return sessions().remove(handle); }

// Runs when the last shared pointer goes, so no thread that still holds the session can lose its
// descriptor in the middle of a read.
Session::~Session() {
  if (ctx) sec_end_context(ctx);
  if (fd >= 0) ::close(fd);
}

// Without a host the local socket is used, and wait_ms plays no part in connecting. With one, the
// addresses are tried in turn. A descriptor left open by a failure of the local path is closed by
// the destructor.
int Session::connect_to(const mc_session_params_t& p) {
  const char* host = p.host;
  if (!host || !*host) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = socket_path();
    // A path that fills sun_path completely is refused as well, since the terminating null needs
    // the last byte.
    if (path.size() >= sizeof a.sun_path) return fail(MC_ENOSESSION, "connect", "the socket path is too long");
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return fail(MC_ENOSESSION, "connect", std::strerror(errno));
    remote = false;
    return MC_OK;
  }
  int port = tcp_port(p.port);
  // tcp_port has already set the error; its negative result is turned back into the code.
  if (port < 0) return -port;
  addrinfo hints{}, *res = nullptr;
  // Only IPv4 addresses are asked for.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  std::string ps = std::to_string(port);
  if (getaddrinfo(host, ps.c_str(), &hints, &res) != 0 || !res)
    return fail(MC_ENOSESSION, "connect", "the host name does not resolve");
  int rc = MC_ENOSESSION;
  int last_errno = 0;
  for (addrinfo* r = res; r; r = r->ai_next) {
    fd = ::socket(r->ai_family, r->ai_socktype | SOCK_CLOEXEC, r->ai_protocol);
    // The time limit holds for each address, so a host with three silent addresses can take three
    // times wait_ms.
    if (fd >= 0 && connect_bounded(r->ai_addr, r->ai_addrlen)) {
      rc = MC_OK;
      break;
    }
    // errno is saved before close, which may change it.
    last_errno = errno;
    // One timeout decides the result even if a later address is refused at once, unless an address
    // connects.
    if (last_errno == ETIMEDOUT && wait_ms > 0) rc = MC_ETIMEDOUT;
    if (fd >= 0) ::close(fd);
    // Without this the destructor would close a number that may by then belong to another file.
    fd = -1;
  }
  freeaddrinfo(res);
  if (rc == MC_ETIMEDOUT) {
    std::string why = "no connection within " + std::to_string(wait_ms) + " ms";
    return fail(MC_ETIMEDOUT, "connect", why.c_str());
  }
  if (rc != MC_OK) return fail(MC_ENOSESSION, "connect", std::strerror(last_errno));
  remote = true;
  if (wait_ms > 0) {
    // A daemon that takes nothing more blocks a send no longer than a read.
    timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return MC_OK;
}

// Connects fd within wait_ms, or without a limit of its own when wait_ms is 0 or less. On failure
// errno holds the reason, which connect_to reads. The descriptor may then still be non-blocking,
// and the caller closes it.
bool Session::connect_bounded(const sockaddr* to, socklen_t length) {
  if (wait_ms <= 0) return ::connect(fd, to, length) == 0;
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, to, length) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd w{fd, POLLOUT, 0};
    const std::int64_t until = mono_ns() + static_cast<std::int64_t>(wait_ms) * 1'000'000;
    for (;;) {
      std::int64_t left = until - mono_ns();
      // The rest is rounded up to whole milliseconds: 0.4 ms left gives a poll of 1 ms, where 0
      // would report a timeout too early.
      int r = left > 0 ? ::poll(&w, 1, static_cast<int>((left + 999'999) / 1'000'000)) : 0;
      if (r > 0) break;
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) errno = ETIMEDOUT;
      return false;
    }
    int err = 0;
    socklen_t n = sizeof err;
    // The socket also becomes writable when the connection fails, so the outcome has to be fetched
    // from SO_ERROR.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0 || err != 0) {
      errno = err ? err : errno;
      return false;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

// Sends all n bytes, going on after partial sends. A failure breaks the session, because the
// daemon may hold part of a group and the next one could not be told apart from its rest.
int Session::write_all(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      // With a send timeout set on the socket, EAGAIN means that the time ran out.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ms > 0)
        return fail_broken(MC_ETIMEDOUT,
                           ("the daemon took nothing for " + std::to_string(wait_ms) + " ms").c_str());
      return fail_broken(MC_ESESSLOST, std::strerror(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return MC_OK;
}

// Fills p with exactly n bytes, first from what was read ahead. Used by one reader at a time,
// since the buffer and the spin fields have no lock of their own.
int Session::read_exact(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (in_begin_ < in_end_) {
      std::size_t k = std::min(n, in_end_ - in_begin_);
      std::memcpy(p, in_buf_ + in_begin_, k);
      in_begin_ += k;
      p += k;
      n -= k;
      continue;
    }
    // A small piece is read through the buffer, which takes what came with
    // it (the rest of the group, as a rule): one read per group, not two.
    bool direct = n >= sizeof in_buf_;
    // MSG_DONTWAIT keeps the read from sleeping even on a blocking socket; whether to look again
    // or to sleep is decided below.
    ssize_t r = ::recv(fd, direct ? p : in_buf_, direct ? n : sizeof in_buf_, MSG_DONTWAIT);
    if (r == 0) return fail_broken(MC_ESESSLOST, "the daemon closed the connection");
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // An answer due soon is looked for without sleeping, briefly: by the
        // read itself, which then takes what came without a further call.
        if (spin_until_ns_) {
          const std::int64_t now = mono_ns();
          // Looking stops at the limit or after a gap of more than 20 µs between two looks.
          // spin_last_ns_ is 0 before the first look, so that one has no gap to judge.
          if (now >= spin_until_ns_ || (spin_last_ns_ && now - spin_last_ns_ > kLostProcessorNs)) {
            // With the limit cleared, the next empty read goes on to wait_input. The miss is noted
            // for exchange, which then looks less often.
            spin_until_ns_ = 0;
            spin_missed_ = true;
          }
          spin_last_ns_ = now;
#if defined(__x86_64__)
          __builtin_ia32_pause();
#endif
          continue;
        }
        // Nothing yet: wait in poll(), not in read(). A thread asleep in
        // read() is woken whenever the daemon takes in what this side sent,
        // only to sleep again, and the daemon pays for that wake-up.
        if (int rc = wait_input()) return rc;
        continue;
      }
      return fail_broken(MC_ESESSINTRPT, std::strerror(errno));
    }
    if (direct) {
      p += r;
      n -= static_cast<std::size_t>(r);
    } else {
      in_begin_ = 0;
      in_end_ = static_cast<std::size_t>(r);
    }
  }
  return MC_OK;
}

// Sleeps until there is input or the deadline of the current group has passed; a deadline of 0
// waits without end. It also returns MC_OK after a signal, and read_exact then tries again with
// the time that is left.
int Session::wait_input() {
  int ms = -1;
  if (deadline_ns_) {
    std::int64_t left = deadline_ns_ - mono_ns();
    ms = left > 0 ? static_cast<int>((left + 999'999) / 1'000'000) : 0;
  }
  pollfd w{fd, POLLIN, 0};
  // A deadline already passed counts as a timeout without a call to poll.
  int r = ms == 0 ? 0 : ::poll(&w, 1, ms);
  if (r < 0 && errno != EINTR) return fail_broken(MC_ESESSINTRPT, std::strerror(errno));
  if (r == 0 && deadline_ns_)
    return fail_broken(MC_ETIMEDOUT, ("the daemon did not answer within " + std::to_string(wait_ms) + " ms").c_str());
  return MC_OK;
}

// Records the first failure and returns that one from then on, even if a later call brings another
// code. After end() the code is MC_ESESSEND, since the closed connection is then the client's own
// doing. The caller must not hold mutex_, which is locked here.
int Session::fail_broken(int code, const char* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!broken_) broken_ = ended_ ? MC_ESESSEND : code;
  return fail(broken_, "session", why);
}

int Session::send_group(const std::vector<Bytes>& records, bool ordered) {
  // Numbering and writing share one lock; otherwise two threads could put their groups on the
  // stream in the wrong order or mix their bytes.
  std::lock_guard<std::mutex> lock(send_mutex_);
  seq_out_ = tavp::next_seq(seq_out_);
  // Until a version is agreed on, the group carries the offered one.
  unsigned v = version ? version : offered_version;
  Bytes g = tavp::build_group(tavp::kKindCommand, ordered ? tavp::kGroupOrdered : 0, seq_out_,
                              static_cast<std::uint8_t>(v), records, kHostOrder);
  if (signing) {
    // There are two signatures, one over the bytes a reader takes first and one over everything
    // from the first record on. Both go in front of the group, and all of it is sent as one
    // buffer.
    std::uint32_t first = load_u32(g.data() + tavp::kOffFirstOff, kHostOrder);
    Bytes blocks = tavp::encode_sig_blocks(sign(ctx, g.data(), tavp::kGroupFirstRead),
                                           sign(ctx, g.data() + first, g.size() - first));
    blocks.insert(blocks.end(), g.begin(), g.end());
    return write_all(blocks.data(), blocks.size());
  }
  return write_all(g.data(), g.size());
}

int Session::read_signature_blocks(Bytes* sig1, Bytes* sig2) {
  std::uint8_t head[tavp::kSigBlockHeadSize];
  int rc = read_exact(head, sizeof head);
  if (rc) return rc;
  int n = tavp::decode_sig_block_head(head, tavp::kSigFirstMark);
  // A negative size means that the expected mark is not there. The stream's position is then
  // unknown, so the session cannot go on.
  if (n < 0) return fail_broken(MC_ESESSLOST, "a response group without its first signature block");
  sig1->resize(static_cast<std::size_t>(n));
  if ((rc = read_exact(sig1->data(), sig1->size())) || (rc = read_exact(head, sizeof head))) return rc;
  int m = tavp::decode_sig_block_head(head, tavp::kSigSecondMark);
  if (m < 0) return fail_broken(MC_ESESSLOST, "a response group without its second signature block");
  sig2->resize(static_cast<std::size_t>(m));
  return read_exact(sig2->data(), sig2->size());
}

// Reads one group, checks it and splits it into records. The time limit covers the whole group and
// not each read. On failure the session is broken, and the sequence number moves on only for a
// group that passes every check up to it.
int Session::read_group(std::vector<Bytes>* records) {
  records->clear();
  deadline_ns_ = wait_ms > 0 ? mono_ns() + static_cast<std::int64_t>(wait_ms) * 1'000'000 : 0;
  // Nothing read ahead and no answer looked for: the group is yet to come as
  // a rule (an event, an answer not awaited awake), so the wait comes first
  // and spares a read that finds nothing.
  if (in_begin_ == in_end_ && !spin_until_ns_) {
    if (int rc = wait_input()) return rc;
  }
  Bytes sig1, sig2;
  int rc;
  if (signing && (rc = read_signature_blocks(&sig1, &sig2))) return rc;
  Bytes g(tavp::kGroupFirstRead);
  if ((rc = read_exact(g.data(), g.size()))) return rc;
  // The head is verified before its length is used to size the buffer.
  if (signing && !verify(ctx, g.data(), g.size(), sig1))
    return fail_broken(MC_ESESSLOST, "the first signature of a response group does not verify");
  ByteOrder o = tavp::group_order(g.data());
  std::uint32_t len = load_u32(g.data(), o);
  // The lower bound keeps the subtraction below from wrapping, and the upper one limits the
  // allocation.
  if (len < tavp::kGroupFirstRead || len > kMaxResponseGroup)
    return fail_broken(MC_ESESSLOST, "a response group of an impossible length");
  g.resize(len);
  if ((rc = read_exact(g.data() + tavp::kGroupFirstRead, len - tavp::kGroupFirstRead))) return rc;
  std::uint32_t first = load_u32(g.data() + tavp::kOffFirstOff, o);
  if (first > len) return fail_broken(MC_ESESSLOST, "a response group whose first record is outside it");
  if (signing && !verify(ctx, g.data() + first, len - first, sig2))
    return fail_broken(MC_ESESSLOST, "the second signature of a response group does not verify");
  // Conversion has to follow both verifications, because the signatures cover the bytes as they
  // were sent. The length and first offset above are read in the sender's order for the same
  // reason.
  if (kz_pmsg_conv_rsp_grp_1(g.data(), g.size()) != 0)
    return fail_broken(MC_ESESSLOST, "a response group that cannot be converted");
  tavp::GroupHeader h;
  std::vector<tavp::RecordRef> refs;
  unsigned want_version = version ? version : 0;
  if (!tavp::decode_group_header(g.data(), g.size(), h) || h.magic != tavp::kGroupMagic ||
      h.kind != tavp::kKindResponse || h.count == 0 || !tavp::split_group(g.data(), g.size(), refs) ||
      (want_version ? h.pmsg.version != want_version : !tavp::version_known(h.pmsg.version)))
    return fail_broken(MC_ESESSLOST, "bytes that are not a response group");
  std::uint32_t expected = tavp::next_seq(seq_in_);
  if (h.seq != expected) return fail_broken(MC_ESESSLOST, "a response group out of sequence");
  seq_in_ = expected;
  for (const tavp::RecordRef& r : refs) {
    // This minimum lets read_and_distribute load code, id and flags without checks of its own.
    if (r.length < tavp::kRspCommonSize) return fail_broken(MC_ESESSLOST, "a response record shorter than 56 bytes");
    records->emplace_back(g.begin() + static_cast<long>(r.offset), g.begin() + static_cast<long>(r.offset + r.length));
  }
  return MC_OK;
}

std::uint32_t Session::next_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++next_id_;
}

// Call with the lock held and reading_ false. The flag keeps other threads from reading while the
// lock is released, so they can still send, wait or end the session. The lock is held again on
// return.
int Session::read_and_distribute(std::unique_lock<std::mutex>& lock) {
  reading_ = true;
  lock.unlock();
  std::vector<Bytes> recs;
  int rc = read_group(&recs);
  lock.lock();
  reading_ = false;
  if (rc) {
    if (!broken_) broken_ = ended_ ? MC_ESESSEND : rc;
  } else {
    for (Bytes& r : recs) {
      std::uint32_t code = load_u32(r.data() + tavp::kOffRspCode, kHostOrder);
      std::uint32_t id = load_u32(r.data() + tavp::kOffRspId, kHostOrder);
      bool last = load_u32(r.data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast;
      // Notifications go to next_event; they have no part in the answers kept by id.
      if (code & tavp::kCmdNotification) {
        events_.push_back(std::move(r));
        continue;
      }
      mailbox_[id].push_back(std::move(r));
      // An answer may take several records, so an id is complete only with the record that carries
      // the last flag.
      if (last) final_[id] = true;
    }
  }
  // All waiters must wake: the records may belong to any of them, and one that still lacks answers
  // has to take over the reading.
  cv_.notify_all();
  return rc;
}

// Sends the records as one group and appends the answers, in the order of ids and for each id in
// order of arrival. Several threads may call it at once, as each takes only its own ids.
int Session::exchange(const std::vector<Bytes>& records, bool ordered, const std::vector<std::uint32_t>& ids,
                      std::vector<Bytes>* answers) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return fail(MC_ESESSEND, "exchange", "the session was ended");
    if (broken_) return fail(broken_, "exchange", "the session is broken");
  }
  const std::int64_t sent = mono_ns();
  int rc = send_group(records, ordered);
  if (rc) return rc;
  std::unique_lock<std::mutex> lock(mutex_);
  auto done = [&] {
    return std::all_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return final_.count(id) != 0; });
  };
  std::int64_t spin_until = 0;
  // After misses some exchanges go without looking; each of them uses up one skip.
  if (fast_answers_ && spin_skip_ > 0) {
    --spin_skip_;
  } else if (fast_answers_) {
    // If 1 ms has passed since the last refill, 0.5 ms is added, up to 2 ms in the bank. Looking
    // then lasts at most 100 µs from the send, or less if the bank holds less.
    spin_budget_ns_ = std::min(kSpinBankNs, spin_budget_ns_ + (sent - spin_refilled_ns_) / 2);
    spin_refilled_ns_ = sent;
    if (spin_budget_ns_ > 0) spin_until = sent + std::min(kAnswerSpinNs, spin_budget_ns_);
  }
  bool missed = false;
  while (!done()) {
    if (ended_) return fail(MC_ESESSEND, "exchange", "the session was ended");
    if (broken_) return fail(broken_, "exchange", "the session is broken");
    // Whoever finds no reader becomes the reader, for one group, and then checks its own ids
    // again. The others sleep until that group has been sorted.
    if (!reading_) {
      spin_until_ns_ = spin_until;
      spin_last_ns_ = 0;
      spin_missed_ = false;
      read_and_distribute(lock);
      missed = missed || spin_missed_;
      spin_until_ns_ = 0;
    } else {
      cv_.wait(lock);
    }
  }
  const std::int64_t now = mono_ns();
  if (spin_until) {
    // Only time up to the limit is charged: an answer after 30 µs costs 30 µs, one after 5 ms
    // costs the 100 µs that were allowed.
    spin_budget_ns_ -= std::min(now, spin_until) - sent;
    constexpr std::uint32_t kMostSkipped = 64;
    // Misses in a row skip 1, 2, 4 and so on up to 64 exchanges. A hit halves the value, so after
    // 8 the next miss skips 8 again and not 16.
    if (missed) spin_backoff_ = std::min(kMostSkipped, spin_backoff_ ? spin_backoff_ * 2 : 1);
    else spin_backoff_ /= 2;
    spin_skip_ = missed ? spin_backoff_ : 0;
  }
  fast_answers_ = now - sent <= kAnswerSpinNs;
  for (std::uint32_t id : ids) {
    for (Bytes& b : mailbox_[id]) answers->push_back(std::move(b));
    // Both entries go, or the maps would grow with every request of a long session.
    mailbox_.erase(id);
    final_.erase(id);
  }
  return MC_OK;
}

// Waits without a request of its own, taking its turn as reader like exchange; answers it reads go
// to their mailboxes. Events already queued are handed out before an end or a failure is reported.
// The result of the read is not needed, since the loop looks at broken_.
int Session::next_event(Bytes* event) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!events_.empty()) {
      *event = std::move(events_.front());
      events_.pop_front();
      return MC_OK;
    }
    if (ended_) return MC_ESESSEND;
    if (broken_) return broken_;
    if (!reading_)
      read_and_distribute(lock);
    else
      cv_.wait(lock);
  }
}

void Session::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  // shutdown wakes a reader asleep in poll but keeps the descriptor number in use, so that thread
  // cannot end up on another file. The destructor closes it. ended_ is set first, so the reader's
  // failure counts as MC_ESESSEND.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  cv_.notify_all();
}

}  // namespace kzmc
