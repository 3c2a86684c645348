// One connected local client: a receive thread and a send thread around the
// connection, so that the daemon's main thread never blocks on a client.
//
// Receiving: the receive thread reads records framed by a 4-byte length (records of
// 1 to 12420 bytes; any other length ends the connection, since the stream cannot be
// trusted after it) and queues each for the main thread, announcing it with one
// increment of the wake semaphore. It stops reading while the queue holds as many
// requests as the limit allows, so a client that floods the daemon is slowed down,
// not buffered without bound. Any read error or the end of the stream ends the
// thread after one final failed element.
// Sending: send() queues a framed record for the send thread and returns at once. The
// queue is bounded in records and bytes; a record that does not fit, or a write that
// stays blocked beyond the send time-out, drops the connection: the socket is shut
// down, the receive side sees the end, and the main thread removes the client. A
// record is always written whole or the connection ends, so a client never sees half
// a record followed by the next one.
// Credentials come from the kernel at accept (SO_PEERCRED), never from the records.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pulsard/clients/peer_credentials.h"
#include "hb_common/types/hb_basic_types.h"
#include "hb_common/util/counting_semaphore.h"

struct ClientSocketLimits {
  // Root's connections are bounded too: a root client that stops reading (hung, or
  // stopped in a debugger) would otherwise make the daemon hold every notification
  // for it without end, until the daemon itself runs out of memory and stops
  // heartbeating for all. The bounds are far above what a reading client ever has
  // waiting.
  std::size_t max_send_records = 8192;            // records waiting for the send thread
  std::size_t max_send_bytes = 64u << 20;          // their bytes
  // The same for a connection of an unprivileged user, and the bytes waiting for all
  // unprivileged connections together: users who ask and never read cannot make the
  // daemon hold more than this for them.
  std::size_t max_unprivileged_send_records = 512;
  std::size_t max_unprivileged_send_bytes = 2u << 20;
  std::size_t max_unprivileged_queued_bytes = 16u << 20;
  std::size_t max_received_requests = 64;          // requests waiting for the main thread
  // A write blocked this long ends the connection, root's too: the blocked send
  // thread and the records behind it are given back only when the write fails, so a
  // client that never reads again would keep them (and its subscriptions' work) for
  // the daemon's lifetime.
  int send_timeout_ms = 10000;
};

// Error codes (myError): 0 none; 1 bad buffer; 2 send would block; 3 send interrupted;
// 4 send I/O error; 6 receive would block; 7 receive interrupted; 8 receive I/O
// error; 9 other receive error; 10 end of file; 11 send queue full; 12 record length
// out of range; 13 send failed, connection dropped; 14 dropped by the daemon.
enum ClientSocketError : long {
  kCsockNoError = 0,
  kCsockBadBuffer = 1,
  kCsockSendWouldBlock = 2,
  kCsockSendInterrupted = 3,
  kCsockSendIoError = 4,
  kCsockReceiveWouldBlock = 6,
  kCsockReceiveInterrupted = 7,
  kCsockReceiveIoError = 8,
  kCsockReceiveError = 9,
  kCsockEndOfFile = 10,
  kCsockSendQueueFull = 11,
  kCsockBadLength = 12,
  kCsockSendFailed = 13,
  kCsockDropped = 14,
};

class Hb_Csock;

class Hb_Csock_Base {
 public:
  virtual ~Hb_Csock_Base() = default;
  virtual long Error() = 0;
  virtual Hb_Rc send(std::vector<std::uint8_t> record) = 0;
  virtual Hb_Rc receive(std::vector<std::uint8_t>& record) = 0;
  virtual int socket() const = 0;

 protected:
  std::atomic<long> myError{0};
};

// Shared by the listener and its connections to count the connections alive, per
// user too, and the bytes waiting to be sent to unprivileged users.
struct ClientConnectionCount {
  std::atomic<int> total{0};
  std::atomic<int> unprivileged{0};
  std::atomic<std::size_t> unprivileged_queued_bytes{0};
  std::mutex user_mutex;
  std::map<uid_t, int> per_user;  // connections alive or queued, by user

  // Counts a connection of uid in unless the user holds limit already; false then.
  bool add_user(uid_t uid, int limit);
  void remove_user(uid_t uid);
  int of_user(uid_t uid);
};

struct CsockSendChannel;  // the send thread's share, outlives the object

class Hb_Csock final : public Hb_Csock_Base {
 public:
  // Takes over the connected descriptor sock of the peer peer; starts the send thread,
  // then the receive thread. wake is incremented once per queued request and must
  // outlive every connection; count (may be null) is decremented at destruction.
  // Check started(): when a thread could not be made the object is only good for
  // destruction (thread_error() says why). Main thread.
  Hb_Csock(int sock, const PeerCredentials& peer, CountingSemaphore& wake, const ClientSocketLimits& limits,
           std::shared_ptr<ClientConnectionCount> count = nullptr);

  // Queues the stop element, ends and joins the receive thread, discards requests
  // not taken and lets the send thread write what was
  // queued before it ends on its own. Never waits for the client. Main thread.
  ~Hb_Csock() override;
  Hb_Csock(const Hb_Csock&) = delete;
  Hb_Csock& operator=(const Hb_Csock&) = delete;

  bool started() const { return started_; }
  int thread_error() const { return thread_error_; }
  // Whether it was the thread attributes (not the creation) that failed.
  bool thread_attributes_failed() const { return thread_attributes_failed_; }

  // Logs the message that belongs to the error code and returns the code. Main thread.
  long Error() override;

  // Queues one record (its framing is added here); Hb_Success at once. Hb_Failure,
  // and the connection dropped, when the queue is full or the connection failed.
  // Main thread.
  Hb_Rc send(std::vector<std::uint8_t> record) override;

  // Takes the oldest element queued by the receive thread (its wake is the main
  // loop's to take): Hb_Success with a record, or Hb_Failure for the end of the
  // connection (eof() true) or an empty queue. Main thread.
  Hb_Rc receive(std::vector<std::uint8_t>& record) override;

  // Ends the connection from the daemon's side: shuts the socket down so that both
  // threads stop; the main thread then sees the end of file as for a client that
  // left. Any thread.
  void drop(long reason);

  int socket() const override { return sock_; }
  // Elements (requests and the final end element) waiting for the main thread.
  int elementsReceived() const;
  // Whether the connection has ended (the receive thread has queued its last element).
  bool eof() const { return socket_eof_.load(std::memory_order_acquire); }
  const PeerCredentials& peer() const { return peer_; }
  long error_code() const { return myError.load(); }

  // Waits until every send thread of every connection has ended, at most timeout_ms;
  // whether they all did. For orderly daemon shutdown and tests. Any thread.
  static bool wait_for_send_threads(int timeout_ms);

 private:
  struct Received {
    std::vector<std::uint8_t> record;
    bool ok;
  };

  static void* receive_thread_main(void* self);
  void receive_loop();
  // Reads exactly n bytes; 1 done, 0 end of stream before any byte, -1 failure.
  int recvn(void* buffer, std::size_t n, bool at_record_start);
  void queue_received(Received r);

  int sock_;
  PeerCredentials peer_;
  CountingSemaphore& wake_;
  ClientSocketLimits limits_;
  std::shared_ptr<ClientConnectionCount> count_;
  std::shared_ptr<CsockSendChannel> channel_;
  std::atomic<bool> socket_eof_{false};
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  bool receive_running_ = false;
  int thread_error_ = 0;
  bool thread_attributes_failed_ = false;
  pthread_t receive_thread_id_{};

  mutable std::mutex rmutex_;
  std::condition_variable rspace_;
  std::deque<Received> received_;
};
