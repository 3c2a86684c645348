// The daemon's listening socket for local clients, with its accept thread.
//
// The socket is made and bound at construction but listens only from Listen(), so a
// client that connects earlier is refused by the system and keeps trying. The accept
// thread takes connections as they come, asks the kernel who connected, and queues
// them for the main thread, announcing each with one increment of the wake
// semaphore; the main thread turns a queued connection into an Hb_Csock with
// Accept(). The number of connections is bounded, with a share kept free for root,
// so unprivileged processes cannot crowd out root's clients, and so is
// each unprivileged user's share of the rest; a connection over a bound is closed at
// once.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "pulsard/clients/client_connection.h"
#include "pulsard/clients/server_socket_file.h"
#include "hb_common/types/hb_basic_types.h"
#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/rate_budget.h"

struct ListenerOptions {
  std::string path;                 // the socket path (server_socket_path.h)
  // Any local user may ask the daemon; what changes state is for root only, judged
  // by the kernel's credentials of each connection.
  mode_t socket_mode = 0666;
  int send_buffer = 65536;          // SO_SNDBUF of the listening socket
  int backlog = 10;
  // All connections, root's included: each holds two threads and a descriptor, and a
  // root program that leaks connections would otherwise take the descriptors the
  // daemon needs for its own sockets, modules and logs, and stop it for everyone.
  int max_connections = 256;
  int max_unprivileged_connections = 64;
  int max_connections_per_user = 8;  // of one unprivileged user
  ClientSocketLimits connection_limits;
  CountingSemaphore* wake = &selectCounter;  // must outlive the listener and its connections
  // The threads of an accepted connection could not be made (attributes true when it
  // was their attributes): the daemon records it (error-log entry, message 150 or
  // 151). Called on the main thread from Accept(); null records nothing.
  void (*connection_threads_failed)(bool attributes, int error) = nullptr;
};

// Which set-up step failed, for the daemon's error-log entry and exit: the catalog
// message that belongs to it is in ListenerError::message.
enum class ListenerStep { kNone, kSocket, kSetSockOpt, kGetSockOpt, kSocketFile, kThreadAttributes, kThreadCreate, kListen };

struct ListenerError {
  ListenerStep step = ListenerStep::kNone;
  int error = 0;                                  // errno
  SocketFileStep file_step = SocketFileStep::kNone;  // for kSocketFile
  int message = 0;  // 27 socket, 28 setsockopt, 41 getsockopt, 29 bind, 35 listen, 150, 151 threads
  int sock = -1;    // the listening descriptor, when it was made (message 29 names it)
};

class Hb_Lsock_Base {
 public:
  virtual ~Hb_Lsock_Base() = default;
  virtual long Error() = 0;
  virtual Hb_Rc Listen() = 0;
  virtual std::unique_ptr<Hb_Csock> Accept() = 0;
  virtual int socket() const = 0;

 protected:
  std::atomic<long> myError{0};
};

class Hb_Lsock final : public Hb_Lsock_Base {
 public:
  // Makes the socket (SO_SNDBUF, reads it back and logs message 623), binds it safely
  // at options.path and starts the accept thread; null and err filled on failure
  // (nothing is left behind). Main thread, at start-up.
  static std::unique_ptr<Hb_Lsock> create(const ListenerOptions& options, ListenerError& err);

  // Stops and joins the accept thread, closes connections not yet taken, closes the socket and removes its file when
  // it is still ours. Connections already handed out live on. Main thread.
  ~Hb_Lsock() override;
  Hb_Lsock(const Hb_Lsock&) = delete;
  Hb_Lsock& operator=(const Hb_Lsock&) = delete;

  // Logs message 36 when an error is recorded; returns it. Main thread.
  long Error() override;

  // listen() with the backlog, then releases the accept thread. Hb_Failure with
  // last_error() filled (message 35) when listen fails. Main thread.
  Hb_Rc Listen() override;

  // Takes one queued connection and makes its Hb_Csock (the wake that announced it is
  // the main loop's to take, as every wake is); the caller owns it. Null when none is queued, or when its threads
  // could not be started (logged; the connection is closed and last_error() says
  // why). Main thread.
  std::unique_ptr<Hb_Csock> Accept() override;

  // Connections queued for Accept. Any thread.
  int elementsReceived() const;
  int socket() const override { return sock_; }
  const std::string& path() const { return options_.path; }
  const ListenerError& last_error() const { return last_error_; }
  // Connections alive (handed out and not destroyed) plus those queued.
  int connections() const { return count_->total.load(); }

 private:
  struct Pending {
    int fd;
    PeerCredentials peer;
    bool quiet;  // its lines are left out of the logs
  };

  explicit Hb_Lsock(const ListenerOptions& options);
  static void* accept_thread_main(void* self);
  void accept_loop();
  void real_accept();

  ListenerOptions options_;
  int sock_ = -1;
  int stop_fd_ = -1;  // eventfd that ends the accept thread's wait
  ServerSocketFile file_;
  std::shared_ptr<ClientConnectionCount> count_ = std::make_shared<ClientConnectionCount>();
  pthread_t accept_thread_id_{};
  bool accept_running_ = false;
  ListenerError last_error_;

  mutable std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_to_accept_ = false;
  bool stopping_ = false;
  std::deque<Pending> accept_queue_;
  // Connections of unprivileged users whose lines reach the logs (a user who
  // connects again and again must not wrap them).
  LogBudget unprivileged_log_{10, 100};
  bool log_quiet(const PeerCredentials& peer);
};
