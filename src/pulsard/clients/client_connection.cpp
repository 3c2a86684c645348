/*
 * Carries one client connection on two threads that share the socket. The receive thread reads a
 * length word, then the record, queues it under rmutex_ and raises the wake semaphore; receive()
 * takes it out on the main thread. send() counts a record into the channel and queues it, and the
 * send thread writes it and counts it out. A failed write shuts the socket down, which ends the
 * blocked read and so queues the final failed element. The send thread may outlive the Hb_Csock
 * and therefore works on the channel alone.
 */
#include "pulsard/clients/client_connection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "proto/hb_client/client_framing.h"
#include "pulsard/clients/client_log.h"
#include "pulsard/clients/client_threads.h"
#include "hb_common/util/safe_queue.h"

namespace {

// Guards g_senders, the number of send threads over all connections. Nobody joins these threads,
// so waiting for this count to reach zero stands in for a join.
std::mutex g_senders_mutex;
std::condition_variable g_senders_done;
int g_senders = 0;

void sender_started() {
  std::lock_guard<std::mutex> lk(g_senders_mutex);
  ++g_senders;
}

// Called by a send thread as it ends, or by the constructor when the thread could not be made, so
// that each sender_started() is matched once.
void sender_ended() {
  std::lock_guard<std::mutex> lk(g_senders_mutex);
  if (--g_senders == 0) g_senders_done.notify_all();
}

// Prefix and record stay separate so that the caller's vector is moved in and not copied behind
// its length. When stop is set the other fields are not used and the element is not counted in the
// channel's totals.
struct SendElement {
  std::uint8_t length[kFrameLengthSize];
  std::vector<std::uint8_t> record;
  bool stop = false;
};

}  // namespace

// What the send thread needs; the last of the object and the send thread to let go
// closes the descriptor, so the send thread never writes to a number reused by
// another connection.
struct CsockSendChannel {
  // Closed by this struct's destructor; Hb_Csock keeps the same number in sock_ but never closes
  // it.
  int fd;
  pid_t pid;
  SafeQueue queue;  // SendElement*, owned by whoever dequeues them
  // Both totals include the record being written, since sent() runs after the write. Bytes include
  // the 4-byte prefix: a record of 100 bytes counts as 104.
  std::atomic<std::size_t> records{0};
  std::atomic<std::size_t> bytes{0};
  // Never cleared once set. send() then refuses new records, and the send thread discards those
  // still queued.
  std::atomic<bool> failed{false};
  // The unprivileged users' total, when the connection is one of theirs (else null).
  std::shared_ptr<ClientConnectionCount> unprivileged_count;

  CsockSendChannel(int f, pid_t p) : fd(f), pid(p) {}
  // A record of size bytes left the queue.
  void sent(std::size_t size) {
    records.fetch_sub(1);
    bytes.fetch_sub(size);
    if (unprivileged_count) unprivileged_count->unprivileged_queued_bytes.fetch_sub(size);
  }
  // Runs in whichever thread lets go last. The bytes of leftover records go back to the shared
  // unprivileged total, which lives on after this connection and would otherwise stay too high.
  ~CsockSendChannel() {
    void* e;
    while (queue.tryDequeElement(&e)) {
      auto* s = static_cast<SendElement*>(e);
      if (!s->stop) sent(kFrameLengthSize + s->record.size());
      delete s;
    }
    ::close(fd);
  }
  CsockSendChannel(const CsockSendChannel&) = delete;
  CsockSendChannel& operator=(const CsockSendChannel&) = delete;
};

namespace {

// Writes one framed record whole: false, with the reason logged, when the
// connection cannot take it.
bool write_record(CsockSendChannel& ch, SendElement& e) {
  iovec iov[2];
  iov[0].iov_base = e.length;
  iov[0].iov_len = kFrameLengthSize;
  iov[1].iov_base = e.record.data();
  iov[1].iov_len = e.record.size();
  std::size_t total = kFrameLengthSize + e.record.size(), sent = 0;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  while (sent < total) {
    // MSG_NOSIGNAL makes a write to a client that has left fail with EPIPE; by default the SIGPIPE
    // raised without it would end the daemon.
    ssize_t n = ::sendmsg(ch.fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      int err = errno;
      // A signal taken by this thread interrupts nothing the client sent: the rest
      // of the record goes out, instead of a record cut short (message 113).
      if (err == EINTR) continue;
      if (sent > 0)
        client_log(ClientLogType::kError, 32, "2523-031 Incomplete client message sent, %ld out of %ld bytes sent.",
                   static_cast<long>(sent), static_cast<long>(total));
      switch (err) {
        // The socket is a blocking one, so EAGAIN here means that the send time-out set in the
        // constructor ran out.
        case EAGAIN:
          client_log(ClientLogType::kError, 112,
                     "2523-111 Sending data to pid=%ld would block, complete message not sent",
                     static_cast<long>(ch.pid));
          break;
        case EIO:
          client_log(ClientLogType::kError, 114, "2523-113 Sending data to pid=%ld caused an IO ERROR.",
                     static_cast<long>(ch.pid));
          break;
        case EFAULT:
          client_log(ClientLogType::kError, 34,
                     "2523-033 Unable to send Client message, the message pointer is not valid.");
          break;
        default:
          client_log(ClientLogType::kError, 38, "2523-037 Error sending data to pid=%ld, rc = %ld, errno = %ld.",
                     static_cast<long>(ch.pid), -1L, static_cast<long>(err));
      }
      return false;
    }
    sent += static_cast<std::size_t>(n);
    // Step the vector past what went out.
    std::size_t skip = static_cast<std::size_t>(n);
    // With a 4-byte prefix and a 10-byte record, a call that sends 6 bytes passes the prefix and
    // leaves skip at 2; the record part then starts 2 bytes in with 8 to go. The >= also steps
    // over the empty part of a zero-length record.
    while (msg.msg_iovlen > 0 && skip >= msg.msg_iov[0].iov_len) {
      skip -= msg.msg_iov[0].iov_len;
      ++msg.msg_iov;
      --msg.msg_iovlen;
    }
    if (msg.msg_iovlen > 0) {
      msg.msg_iov[0].iov_base = static_cast<std::uint8_t*>(msg.msg_iov[0].iov_base) + skip;
      msg.msg_iov[0].iov_len -= skip;
    }
  }
  return true;
}

// arg is a heap-allocated shared_ptr that becomes this thread's own reference to the channel. The
// loop ends on a stop element and on nothing else, not even a failed write.
void* send_thread_main(void* arg) {
  auto* holder = static_cast<std::shared_ptr<CsockSendChannel>*>(arg);
  std::shared_ptr<CsockSendChannel> ch = std::move(*holder);
  delete holder;
  client_thread_begin(kClientSendThread);
  for (;;) {
    void* item = nullptr;
    ch->queue.dequeElement(&item);
    auto* e = static_cast<SendElement*>(item);
    if (e->stop) {
      delete e;
      break;
    }
    std::size_t size = kFrameLengthSize + e->record.size();
    // After a failure the loop still takes elements, without writing them, so that their memory
    // and their share of the totals are released and the stop element behind them is reached.
    if (!ch->failed.load() && !write_record(*ch, *e)) {
      // Nothing after a lost or half-written record can be read by the client: end
      // the connection so that the main thread removes it.
      ch->failed.store(true);
      ::shutdown(ch->fd, SHUT_RDWR);
    }
    ch->sent(size);
    delete e;
  }
  client_thread_end();
  // The channel goes before the count: when wait_for_send_threads() sees zero, no send thread
  // still holds a descriptor open.
  ch.reset();
  sender_ended();
  pthread_detach(pthread_self());
  return nullptr;
}

}  // namespace

Hb_Csock::Hb_Csock(int sock, const PeerCredentials& peer, CountingSemaphore& wake, const ClientSocketLimits& limits,
                   std::shared_ptr<ClientConnectionCount> count)
    : sock_(sock), peer_(peer), wake_(wake), limits_(limits), count_(std::move(count)) {
  // From here the channel owns sock. If a thread fails to start below, it is still the destructor
  // that closes the descriptor and gives back the connection counts.
  channel_ = std::make_shared<CsockSendChannel>(sock, peer.pid);
  // Stays null for root, which is what keeps root's bytes out of the shared total in send() and
  // sent().
  if (!peer_.is_root()) channel_->unprivileged_count = count_;
  if (limits_.send_timeout_ms > 0) {
    // 1500 ms becomes 1 s and 500000 us. With a limit of zero or less no time-out is set and a
    // write may block without end.
    timeval tv{limits_.send_timeout_ms / 1000, (limits_.send_timeout_ms % 1000) * 1000};
    (void)::setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  pthread_t send_id;
  ThreadStartFailure failure;
  auto* arg = new std::shared_ptr<CsockSendChannel>(channel_);
  // Counted before the thread exists, so that a waiter never misses a send thread that is already
  // running.
  sender_started();
  int rc = start_client_thread(send_id, kClientSendThread, send_thread_main, arg, failure);
  if (rc != 0) {
    // The thread never took arg over, so its reference is freed here and the count undone.
    delete arg;
    sender_ended();
    thread_error_ = rc;
    thread_attributes_failed_ = failure == ThreadStartFailure::kAttributes;
    return;
  }
  rc = start_client_thread(receive_thread_id_, kClientReceiveThread, receive_thread_main, this, failure);
  if (rc != 0) {
    // The send thread is already running and needs a stop element to end. started_ stays false, so
    // the destructor does not queue a second one.
    auto* stop = new SendElement;
    stop->stop = true;
    channel_->queue.queueElement(stop);
    thread_error_ = rc;
    thread_attributes_failed_ = failure == ThreadStartFailure::kAttributes;
    return;
  }
  receive_running_ = true;
  started_ = true;
}

Hb_Csock::~Hb_Csock() {
  stopping_.store(true);
  {
    // Taking the mutex after setting stopping_ keeps the notification from falling between the
    // receive thread's check of its condition and its going to sleep, where it would be lost and
    // the join below would hang.
    std::lock_guard<std::mutex> lk(rmutex_);
    rspace_.notify_all();
  }
  if (started_) {
    // Queued behind the waiting records, so these are written first unless the channel has failed.
    auto* stop = new SendElement;
    stop->stop = true;
    channel_->queue.queueElement(stop);
  }
  if (receive_running_) {
    // Only the reading side is shut down: the blocked read returns 0 while the send thread can
    // still write. The join has to come before the members go, since the receive loop uses the
    // mutex, the queue and wake_.
    auto t0 = std::chrono::steady_clock::now();
    ::shutdown(sock_, SHUT_RD);
    int rc = pthread_join(receive_thread_id_, nullptr);
    if (rc != 0) {
      auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
      client_log(ClientLogType::kTrace, 0, "error %d in pthread_join RCV", rc);
      client_log(ClientLogType::kTrace, 0, "Time waited: %d.%06d", static_cast<int>(waited.count() / 1000000),
                 static_cast<int>(waited.count() % 1000000));
    }
  }
  {
    std::lock_guard<std::mutex> lk(rmutex_);
    // The wake increments made for these elements are not taken back, so the semaphore may run
    // ahead of what is queued.
    received_.clear();
  }
  // Gives back what the listener counted before it queued this connection, also when the threads
  // never started.
  if (count_) {
    count_->total.fetch_sub(1);
    if (!peer_.is_root()) {
      count_->unprivileged.fetch_sub(1);
      count_->remove_user(peer_.uid);
    }
  }
  // Closes the descriptor now if the send thread has ended; otherwise that thread closes it when
  // it is done.
  channel_.reset();
}

long Hb_Csock::Error() {
  long e = myError.load();
  long pid = static_cast<long>(peer_.pid);
  switch (e) {
    case kCsockNoError:
    case 5:
    // recvn() has already logged this one together with its errno.
    case kCsockReceiveError:
    case kCsockEndOfFile:
      break;
    case kCsockBadBuffer:
      client_log(ClientLogType::kError, 34, "2523-033 Unable to send Client message, the message pointer is not valid.");
      break;
    case kCsockSendWouldBlock:
      client_log(ClientLogType::kError, 112, "2523-111 Sending data to pid=%ld would block, complete message not sent",
                 pid);
      break;
    case kCsockSendInterrupted:
      client_log(ClientLogType::kError, 113, "2523-112 Sending data to pid=%ld interrupted and not restarted.", pid);
      break;
    case kCsockSendIoError:
      client_log(ClientLogType::kError, 114, "2523-113 Sending data to pid=%ld caused an IO ERROR.", pid);
      break;
    case kCsockReceiveWouldBlock:
      client_log(ClientLogType::kError, 115,
                 "2523-114 Receiving data from pid=%ld would block, complete message not received", pid);
      break;
    case kCsockReceiveInterrupted:
      client_log(ClientLogType::kError, 116, "2523-115 Receiving data from pid=%ld interrupted and not restarted.",
                 pid);
      break;
    case kCsockReceiveIoError:
      client_log(ClientLogType::kError, 117, "2523-116 Receiving data from pid=%ld caused an IO ERROR.", pid);
      break;
    case kCsockSendQueueFull:
      client_log(ClientLogType::kError, 0,
                 "Client with pid=%ld does not read what the daemon sends; its connection was dropped.", pid);
      break;
    case kCsockBadLength:
      client_log(ClientLogType::kError, 0,
                 "Client with pid=%ld sent a record length out of range; its connection was dropped.", pid);
      break;
    case kCsockSendFailed:
      client_log(ClientLogType::kError, 0, "Sending to client with pid=%ld failed; its connection was dropped.", pid);
      break;
    case kCsockDropped:
      break;
    default:
      client_log(ClientLogType::kError, 118, "2523-117 Client Socket Error ID = %ld, not recognized.", e);
  }
  return e;
}

Hb_Rc Hb_Csock::send(std::vector<std::uint8_t> record) {
  if (!started_ || channel_->failed.load() || stopping_.load()) return Hb_Failure;
  std::size_t size = kFrameLengthSize + record.size();
  const bool root = peer_.is_root();
  const std::size_t max_records = root ? limits_.max_send_records : limits_.max_unprivileged_send_records;
  const std::size_t max_bytes = root ? limits_.max_send_bytes : limits_.max_unprivileged_send_bytes;
  const bool all_full = channel_->unprivileged_count &&
                        channel_->unprivileged_count->unprivileged_queued_bytes.load() + size >
                            limits_.max_unprivileged_queued_bytes;
  // send() runs on the main thread and the send threads only subtract, so the totals can fall
  // between this check and the additions below but not rise. With a limit of 512 records, the
  // 512th waiting record is taken and a 513th drops the connection.
  if (channel_->records.load() + 1 > max_records || channel_->bytes.load() + size > max_bytes || all_full) {
    ClientLogLoud loud;
    client_log(ClientLogType::kError, 0,
               "Client with pid=%ld does not read what the daemon sends: %ld records of %ld bytes wait%s; connection "
               "dropped.",
               static_cast<long>(peer_.pid), static_cast<long>(channel_->records.load()),
               static_cast<long>(channel_->bytes.load()),
               all_full ? " (unprivileged clients hold the most the daemon keeps for them)" : "");
    drop(kCsockSendQueueFull);
    return Hb_Failure;
  }
  auto* e = new SendElement;
  // The prefix gives the record's size without the prefix itself, in host order because both ends
  // are on one machine.
  encode_frame_length(static_cast<std::int32_t>(record.size()), kHostOrder, e->length);
  e->record = std::move(record);
  // The totals go up before the send thread can see the element. In the other order it might
  // subtract first, and an unsigned total would wrap to a huge value and look like a full queue.
  channel_->records.fetch_add(1);
  channel_->bytes.fetch_add(size);
  if (channel_->unprivileged_count) channel_->unprivileged_count->unprivileged_queued_bytes.fetch_add(size);
  channel_->queue.queueElement(e);
  return Hb_Success;
}

Hb_Rc Hb_Csock::receive(std::vector<std::uint8_t>& record) {
  Received r;
  {
    std::lock_guard<std::mutex> lk(rmutex_);
    if (received_.empty()) return Hb_Failure;
    r = std::move(received_.front());
    received_.pop_front();
    // A place is free again, so a receive thread held at max_received_requests may read on.
    rspace_.notify_all();
  }
  if (!r.ok) return Hb_Failure;
  record = std::move(r.record);
  return Hb_Success;
}

void Hb_Csock::drop(long reason) {
  // The exchange succeeds only while no error is stored, so an earlier error keeps its code.
  long none = kCsockNoError;
  myError.compare_exchange_strong(none, reason);
  // The socket is shut down after this but not closed, because both threads may still be using its
  // number.
  channel_->failed.store(true);
  ::shutdown(sock_, SHUT_RDWR);
}

int Hb_Csock::elementsReceived() const {
  std::lock_guard<std::mutex> lk(rmutex_);
  return static_cast<int>(received_.size());
}

bool ClientConnectionCount::add_user(uid_t uid, int limit) {
  std::lock_guard<std::mutex> lk(user_mutex);
  // The lookup creates an entry of 0 for a new user, which is erased again if the limit refuses
  // even a first connection. With a limit of 3, a user holding 2 goes to 3 and is then refused.
  int& n = per_user[uid];
  if (n >= limit) {
    if (n == 0) per_user.erase(uid);
    return false;
  }
  ++n;
  return true;
}

void ClientConnectionCount::remove_user(uid_t uid) {
  std::lock_guard<std::mutex> lk(user_mutex);
  auto it = per_user.find(uid);
  if (it == per_user.end()) return;
  if (--it->second <= 0) per_user.erase(it);
}

int ClientConnectionCount::of_user(uid_t uid) {
  std::lock_guard<std::mutex> lk(user_mutex);
  auto it = per_user.find(uid);
  return it == per_user.end() ? 0 : it->second;
}

bool Hb_Csock::wait_for_send_threads(int timeout_ms) {
  std::unique_lock<std::mutex> lk(g_senders_mutex);
  // Returns true at once when no send thread exists. It asks none to stop: while an Hb_Csock that
  // started is alive its send thread stays, and the wait runs to the time-out.
  return g_senders_done.wait_for(lk, std::chrono::milliseconds(timeout_ms), [] { return g_senders == 0; });
}

void* Hb_Csock::receive_thread_main(void* self) {
  client_thread_begin(kClientReceiveThread);
  static_cast<Hb_Csock*>(self)->receive_loop();
  client_thread_end();
  return nullptr;
}

void Hb_Csock::queue_received(Received r) {
  {
    std::lock_guard<std::mutex> lk(rmutex_);
    received_.push_back(std::move(r));
  }
  // Raised after the push, so that the main thread finds the element when it wakes.
  wake_.incrementCount();
}

// Loops because a stream read may return fewer bytes than asked. 0 also covers a reset and an end
// part-way through; receive_loop() stops on 0 and -1 alike.
int Hb_Csock::recvn(void* buffer, std::size_t n, bool at_record_start) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(sock_, p + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0) {
      // No bytes at a record boundary is an ordinary close. An end after 2 of the 4 length bytes,
      // or anywhere in the body, is traced.
      if (!at_record_start || got > 0)
        client_log(ClientLogType::kTrace, 0, "Client with pid=%ld closed its connection inside a record",
                   static_cast<long>(peer_.pid));
      myError.store(kCsockEndOfFile);
      return 0;
    }
    int err = errno;
    switch (err) {
      case EINTR:
        // The read goes on where it stopped: failing here would drop the client
        // over a signal and leave its stream out of step.
        continue;
      case ECONNRESET:
      case EPIPE:
        client_log(ClientLogType::kError, 39, "2523-038 Error receiving data from pid=%ld, rc = %ld, errno = %ld.",
                   static_cast<long>(peer_.pid), -1L, static_cast<long>(err));
        // A reset connection gives nothing more: it ends here rather than at the
        // next read, which would only find its end.
        myError.store(kCsockEndOfFile);
        return 0;
      case EAGAIN:
        myError.store(kCsockReceiveWouldBlock);
        return -1;
      case EIO:
        myError.store(kCsockReceiveIoError);
        return -1;
      case EFAULT:
        myError.store(kCsockBadBuffer);
        return -1;
      default:
        myError.store(kCsockReceiveError);
        client_log(ClientLogType::kError, 39, "2523-038 Error receiving data from pid=%ld, rc = %ld, errno = %ld.",
                   static_cast<long>(peer_.pid), -1L, static_cast<long>(err));
        return -1;
    }
  }
  return 1;
}

void Hb_Csock::receive_loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(rmutex_);
      rspace_.wait(lk, [&] { return received_.size() < limits_.max_received_requests || stopping_.load(); });
    }
    if (stopping_.load()) break;
    // A read that fails ends the connection, not only its end of file: the failed
    // read may have taken part of a record, and the next length word would then be
    // read from the middle of one, so the stream cannot be followed past it.
    std::uint8_t length_word[kFrameLengthSize];
    if (recvn(length_word, kFrameLengthSize, true) <= 0) break;
    std::int32_t length = decode_frame_length(length_word, kHostOrder);
    // Checked before the vector is made: a negative length cast to size_t would ask for an
    // enormous allocation.
    if (!request_length_acceptable(length)) {
      // The stream cannot be followed past a length it will not honour.
      client_log(ClientLogType::kError, 0,
                 "Client with pid=%ld sent a record of %ld bytes (1 to %ld allowed); its connection is closed.",
                 static_cast<long>(peer_.pid), static_cast<long>(length), static_cast<long>(kMaxRequestRecord));
      myError.store(kCsockBadLength);
      ::shutdown(sock_, SHUT_RDWR);
      break;
    }
    std::vector<std::uint8_t> record(static_cast<std::size_t>(length));
    if (recvn(record.data(), record.size(), false) <= 0) break;
    queue_received({std::move(record), true});
  }
  // Set before the last element is queued, so that whoever takes that element finds eof() true.
  // Earlier requests may still be waiting in front of it at that moment.
  socket_eof_.store(true, std::memory_order_release);
  queue_received({{}, false});
}
