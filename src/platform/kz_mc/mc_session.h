// A client session of the monitoring daemon, inside the library: the
// connection, the protocol state (version, sequence numbers, signing), and
// the distribution of response records to the threads waiting for them.
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_sec/kz_sec.h"

namespace kzmc {

using Bytes = std::vector<std::uint8_t>;

// The largest response group the library takes.
inline constexpr std::uint32_t kMaxResponseGroup = 64u << 20;

class Session {
 public:
  ~Session();

  // ---- used by the set-up (one thread, before the session is published)
  int connect_to(const mc_session_params_t& p);
  // connect() on fd, within wait_ms when it is set (errno ETIMEDOUT past it).
  bool connect_bounded(const sockaddr* to, socklen_t length);
  // Sends the records as one command group (signed when signing is in force).
  int send_group(const std::vector<Bytes>& records, bool ordered);
  // Reads one response group: its records in host order. Blocks; a session
  // ended by another thread gives MC_ESESSEND.
  int read_group(std::vector<Bytes>* records);

  // ---- used by requests (any thread)
  // Sends the records and waits until each id's last response record came;
  // the records of those ids are appended to *answers in arrival order.
  int exchange(const std::vector<Bytes>& records, bool ordered, const std::vector<std::uint32_t>& ids,
               std::vector<Bytes>* answers);
  std::uint32_t next_id();
  // Waits for the next event record (records with a notification code).
  int next_event(Bytes* event);
  void end();

  // Protocol state, fixed once the set-up is over.
  int fd = -1;
  bool remote = false;
  unsigned version = 0;
  unsigned offered_version = 0x14;  // what groups carry before negotiation
  bool signing = false;
  sec_context_t ctx = 0;
  unsigned options = 0;
  std::string mechanism;
  int wait_ms = 0;  // the bound of each wait on the daemon (0: none)

 private:
  int write_all(const std::uint8_t* p, std::size_t n);
  int read_exact(std::uint8_t* p, std::size_t n);
  int read_signature_blocks(Bytes* sig1, Bytes* sig2);
  // Waits until input comes, or the current group's deadline passes.
  int wait_input();
  int fail_broken(int code, const char* why);
  // With mutex_ held: takes the reader's turn and distributes one group.
  int read_and_distribute(std::unique_lock<std::mutex>& lock);

  // What arrived beyond the bytes read so far (the reader's turn only).
  std::uint8_t in_buf_[4096];
  std::size_t in_begin_ = 0, in_end_ = 0;
  // Until when the reader looks again for input instead of sleeping
  // (monotonic ns; 0: it sleeps at once). Set by a request's own reading of
  // its answers (reader's turn only).
  std::int64_t spin_until_ns_ = 0;
  // By when the group being read must be in (monotonic ns; 0: no bound).
  std::int64_t deadline_ns_ = 0;

  std::mutex send_mutex_;  // one group on the wire at a time
  std::mutex mutex_;       // everything below
  std::condition_variable cv_;
  std::uint32_t seq_out_ = 0;
  std::uint32_t seq_in_ = 0;
  std::uint32_t next_id_ = 0;
  // Whether the last request's answers came within the spin, and the
  // processor time the spins may still take (ns) with when it last grew.
  bool fast_answers_ = false;
  std::int64_t spin_budget_ns_ = 0, spin_refilled_ns_ = 0;
  // A look that ran out before its answer came (the daemon is then as a rule
  // waiting for this very processor) is not tried for the next spin_skip_
  // requests (so is one that lost the processor), a number that doubles with
  // each look in vain up to 64 and falls back with one that finds its answer.
  std::uint32_t spin_skip_ = 0, spin_backoff_ = 0;
  bool spin_missed_ = false;  // reader's turn: the last look ran out
  std::int64_t spin_last_ns_ = 0;  // reader's turn: when it last looked
  bool reading_ = false;
  bool ended_ = false;
  int broken_ = 0;  // the code every later call gives
  std::map<std::uint32_t, std::deque<Bytes>> mailbox_;
  std::map<std::uint32_t, bool> final_;
  std::deque<Bytes> events_;
};

// The session of a number, or null (the error object is set).
std::shared_ptr<Session> find_session(mc_sess_hndl_t handle);
mc_sess_hndl_t publish_session(std::shared_ptr<Session> s);
std::shared_ptr<Session> withdraw_session(mc_sess_hndl_t handle);

// Records the calling thread's error and returns code.
int fail(int code, const char* function, const char* text);
// The daemon's error of a response record as the thread's error; returns code.
int fail_daemon(int code, const char* function, std::uint32_t daemon_error, const std::string& message);
void set_last_daemon_error(std::uint32_t e);
std::uint32_t last_daemon_error();

}  // namespace kzmc
