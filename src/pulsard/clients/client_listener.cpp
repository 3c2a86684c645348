/*
 * Accepts local clients on an AF_UNIX socket in a thread of its own and hands them to the main
 * thread. create() makes the socket, its file, a stop eventfd and the accept thread, which sleeps
 * until Listen() lets it poll. For each connection the thread reads the credentials, checks the
 * limits, counts it, queues it under mutex_ and raises the wake semaphore. Accept() then turns the
 * queued entry into an Hb_Csock, which takes over the descriptor and the counts.
 */
#include "pulsard/clients/client_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pulsard/clients/client_log.h"
#include "pulsard/clients/client_threads.h"

Hb_Lsock::Hb_Lsock(const ListenerOptions& options) : options_(options) {}

// On failure err is filled and null returned; the half-built object is destroyed with the
// unique_ptr, which closes the descriptors opened so far and joins the thread only if it was
// started.
std::unique_ptr<Hb_Lsock> Hb_Lsock::create(const ListenerOptions& options, ListenerError& err) {
  err = ListenerError{};
  std::unique_ptr<Hb_Lsock> l(new Hb_Lsock(options));
  l->sock_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l->sock_ < 0) {
    err = {ListenerStep::kSocket, errno, SocketFileStep::kNone, 27};
    return nullptr;
  }
  int size = options.send_buffer;
  if (::setsockopt(l->sock_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    err = {ListenerStep::kSetSockOpt, errno, SocketFileStep::kNone, 28};
    return nullptr;
  }
  // Linux doubles the size asked for and caps it, so the effective value is read back for the log:
  // 65536 may come back as 131072.
  socklen_t n = sizeof size;
  if (::getsockopt(l->sock_, SOL_SOCKET, SO_SNDBUF, &size, &n) != 0) {
    err = {ListenerStep::kGetSockOpt, errno, SocketFileStep::kNone, 41};
    return nullptr;
  }
  client_log(ClientLogType::kInfo, 623, "Listening socket send buffer size = %ld.", static_cast<long>(size));

  SocketFileStep step;
  int e = 0;
  if (!l->file_.bind(l->sock_, options.path, options.socket_mode, step, e)) {
    err = {ListenerStep::kSocketFile, e, step, 29, l->sock_};
    return nullptr;
  }
  // Made before the thread that polls it. Writing to it is what gets that thread out of poll()
  // when no client connects.
  l->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->stop_fd_ < 0) {
    // errno is saved in err before remove() can change it.
    err = {ListenerStep::kThreadAttributes, errno, SocketFileStep::kNone, 150};
    l->file_.remove();
    return nullptr;
  }
  ThreadStartFailure failure;
  int rc = start_client_thread(l->accept_thread_id_, kClientAcceptThread, accept_thread_main, l.get(), failure);
  if (rc != 0) {
    bool attr = failure == ThreadStartFailure::kAttributes;
    err = {attr ? ListenerStep::kThreadAttributes : ListenerStep::kThreadCreate, rc, SocketFileStep::kNone,
           attr ? 150 : 151};
    l->file_.remove();
    return nullptr;
  }
  l->accept_running_ = true;
  return l;
}

Hb_Lsock::~Hb_Lsock() {
  {
    // The condition variable reaches a thread still waiting for Listen(); the eventfd below
    // reaches one inside poll().
    std::lock_guard<std::mutex> lk(mutex_);
    stopping_ = true;
    ready_cv_.notify_all();
  }
  if (accept_running_) {
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    pthread_join(accept_thread_id_, nullptr);
  }
  {
    std::lock_guard<std::mutex> lk(mutex_);
    // Connections that Accept() never took have no Hb_Csock to close them or return their counts.
    // After the join nothing more can be added to the queue.
    for (const Pending& p : accept_queue_) {
      ::close(p.fd);
      count_->total.fetch_sub(1);
      if (!p.peer.is_root()) {
        count_->unprivileged.fetch_sub(1);
        count_->remove_user(p.peer.uid);
      }
    }
    accept_queue_.clear();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (sock_ >= 0) ::close(sock_);
  file_.remove();
}

long Hb_Lsock::Error() {
  long e = myError.load();
  if (e) client_log(ClientLogType::kError, 36, "2523-035 Listening Socket Error ID = %ld, not recognized.", e);
  return e;
}

Hb_Rc Hb_Lsock::Listen() {
  if (::listen(sock_, options_.backlog) != 0) {
    last_error_ = {ListenerStep::kListen, errno, SocketFileStep::kNone, 35};
    myError.store(errno);
    return Hb_Failure;
  }
  std::lock_guard<std::mutex> lk(mutex_);
  // Set only once listen() has succeeded, since accepting on a socket that is not listening fails.
  // Clients that connect before the thread wakes wait in the backlog.
  ready_to_accept_ = true;
  ready_cv_.notify_all();
  return Hb_Success;
}

int Hb_Lsock::elementsReceived() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return static_cast<int>(accept_queue_.size());
}

// Null means either that nothing was queued or that the threads of the connection could not be
// started.
std::unique_ptr<Hb_Csock> Hb_Lsock::Accept() {
  Pending p;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (accept_queue_.empty()) return nullptr;
    p = accept_queue_.front();
    accept_queue_.pop_front();
  }
  // Carries over the choice the accept thread made for this connection, so that log_quiet() is
  // asked once for each.
  ClientLogQuiet quiet(p.quiet);
  // The Hb_Csock now owns the descriptor and the counts. If its threads did not start, the
  // destructor of c closes the one and returns the other, so neither is done by hand below.
  auto c = std::make_unique<Hb_Csock>(p.fd, p.peer, *options_.wake, options_.connection_limits, count_);
  if (!c->started()) {
    const bool attributes = c->thread_attributes_failed();
    last_error_ = {attributes ? ListenerStep::kThreadAttributes : ListenerStep::kThreadCreate, c->thread_error(),
                   SocketFileStep::kNone, attributes ? 150 : 151};
    // Recorded as any thread failure of the daemon, but only this connection ends: the
    // threads are wanted for one client, and ending the daemon would take the node's
    // adapters out of their groups (and halt it while the dead man switch is armed)
    // over a shortage the client may well outlast when it connects again. An
    // unprivileged client beyond its share of the log leaves no entry either.
    if (options_.connection_threads_failed && !quiet.active())
      options_.connection_threads_failed(attributes, c->thread_error());
    client_log(ClientLogType::kError, 0,
               "Unable to start the threads of the client connection on fd=%ld (error %ld); the connection is closed.",
               static_cast<long>(p.fd), static_cast<long>(c->thread_error()));
    return nullptr;
  }
  client_log(ClientLogType::kInfo, 710, "Accepted Client Connection on Socket FD=%ld", static_cast<long>(p.fd));
  return c;
}

void* Hb_Lsock::accept_thread_main(void* self) {
  client_thread_begin(kClientAcceptThread);
  static_cast<Hb_Lsock*>(self)->accept_loop();
  client_thread_end();
  return nullptr;
}

void Hb_Lsock::accept_loop() {
  {
    std::unique_lock<std::mutex> lk(mutex_);
    ready_cv_.wait(lk, [&] { return ready_to_accept_ || stopping_; });
    if (stopping_) return;
  }
  for (;;) {
    pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) continue;  // interrupted: wait again
    // Looked at before the listening socket, so that a steady stream of clients cannot hold up the
    // stop.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) real_accept();
  }
}

bool Hb_Lsock::log_quiet(const PeerCredentials& peer) {
  if (peer.is_root()) return false;
  unsigned long left_out = 0;
  if (!unprivileged_log_.allow(left_out)) return true;
  if (left_out > 0)
    client_log(ClientLogType::kTrace, 0, "The lines of %lu connections of unprivileged clients were left out.", left_out);
  return false;
}

void Hb_Lsock::real_accept() {
  int fd = ::accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // An interrupted call or a client that left before it was accepted is no listener error; the
    // loop simply polls again.
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED) return;
    myError.store(e);
    client_log(ClientLogType::kError, 37, "2523-036 Error Accepting Client Connection, errno=%ld.", static_cast<long>(e));
    // Out of descriptors: give the main thread time to free some rather than spin.
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) ::usleep(100000);
    return;
  }
  PeerCredentials peer;
  if (!read_peer_credentials(fd, peer)) {
    client_log(ClientLogType::kError, 0, "Client connection on fd=%d refused: the kernel gives no credentials (errno %d)",
               fd, errno);
    ::close(fd);
    return;
  }
  ClientLogQuiet quiet(log_quiet(peer));
  // Only this thread raises these counts, so they cannot grow between the check and the additions
  // below. Connections still queued are included. With a maximum of 100, the 100th is let in and
  // the next refused; root is held to the total alone.
  int total = count_->total.load();
  int unprivileged = count_->unprivileged.load();
  bool full = total >= options_.max_connections ||
              (!peer.is_root() && unprivileged >= options_.max_unprivileged_connections);
  if (full) {
    client_log(ClientLogType::kError, 0,
               "Client connection of pid=%ld (uid %ld) refused: %d clients are connected, the most allowed.",
               static_cast<long>(peer.pid), static_cast<long>(peer.uid), total);
    ::close(fd);
    return;
  }
  // One user cannot take every unprivileged slot.
  if (!peer.is_root() && !count_->add_user(peer.uid, options_.max_connections_per_user)) {
    client_log(ClientLogType::kError, 0,
               "Client connection of pid=%ld (uid %ld) refused: the user has %d connections, the most allowed.",
               static_cast<long>(peer.pid), static_cast<long>(peer.uid), options_.max_connections_per_user);
    ::close(fd);
    return;
  }
  // add_user() has already counted the user, so a refusal added after this point would also need
  // remove_user(). The counts go up before the entry is queued, so that whoever takes it cannot
  // subtract first.
  count_->total.fetch_add(1);
  if (!peer.is_root()) count_->unprivileged.fetch_add(1);
  client_log(ClientLogType::kTrace, 0, "Accepted connection on fd=%d queued notification for main thread", fd);
  {
    std::lock_guard<std::mutex> lk(mutex_);
    accept_queue_.push_back({fd, peer, quiet.active()});
  }
  // The same semaphore announces the requests of the connections, so a wake alone does not tell
  // the main thread which queue has something.
  options_.wake->incrementCount();
}
