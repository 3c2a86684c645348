// One connection to the master per exchange.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "platform/opctl/opctl_settings.h"

namespace opctl {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int connect_master(int* out) {
  std::string path = master_socket_path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return OPCTL_ENOMASTER;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return OPCTL_ENOMASTER;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    int e = errno;
    ::close(fd);
    return e == EACCES || e == EPERM ? OPCTL_EPERM : OPCTL_ENOMASTER;
  }
  *out = fd;
  return 0;
}

// One connection, one request, every answer up to the final one.
int exchange_once(const ClientRequest& req, const std::function<void(const ClientAnswer&)>& on_packet,
                  ClientAnswer* final) {
  int raw = -1;
  int rc = connect_master(&raw);
  if (rc != 0) return rc;
  Fd fd(raw);
  std::vector<uint8_t> msg = encode_request(req);
  ssize_t n;
  do {
    n = ::send(fd.get(), msg.data(), msg.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A master that refuses the caller at once (not root, busy) has answered and
  // closed before the request went out: its answer is still there to read.
  if (n != static_cast<ssize_t>(msg.size()) && !(n < 0 && (errno == EPIPE || errno == ECONNRESET)))
    return OPCTL_ENOMASTER;
  std::vector<uint8_t> buf(kAnswerHeaderSize + kMaxBody + 1);
  // Bounded by the master's own time-outs: it always sends a final answer or
  // closes the connection (also when it dies).
  int resets = 0;
  for (;;) {
    do {
      n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    // The kernel reports a master that closed with our request unread as a
    // reset once, ahead of the answer it had sent.
    if (n < 0 && errno == ECONNRESET && ++resets <= 2) continue;
    if (n <= 0) return OPCTL_ENOMASTER;
    ClientAnswer ans;
    std::string why;
    if (!decode_answer(buf.data(), static_cast<size_t>(n), &ans, &why)) return OPCTL_ENOMASTER;
    if (ans.kind == AnswerKind::kFinal) {
      *final = std::move(ans);
      return 0;
    }
    if (on_packet) on_packet(ans);
  }
}

}  // namespace

int check_name(const std::string& name) {
  size_t limit = static_cast<size_t>(OPCTL_NAME_MAX) + (!name.empty() && name[0] == '\x01' ? 1 : 0);
  return name.size() > limit ? OPCTL_ENAMELONG : 0;
}

int exchange(const ClientRequest& req, const std::function<void(const ClientAnswer&)>& on_packet,
             ClientAnswer* final) {
  if (int rc = check_name(req.name); rc != 0) return rc;
  if (req.body.size() > kMaxBody) return OPCTL_EBADREQ;
  // A busy answer comes before the master reads the request, so asking again
  // never runs a request twice.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_setting("OPCTL_BUSY_WAIT", 10));
  for (;;) {
    int rc = exchange_once(req, on_packet, final);
    if (rc != 0 || final->rc != OPCTL_EBUSY || std::chrono::steady_clock::now() >= deadline) return rc;
    ::usleep(50000);
  }
}

namespace {
int simple(const ClientRequest& req) {
  ClientAnswer ans;
  int rc = exchange(req, {}, &ans);
  return rc != 0 ? rc : ans.rc;
}
}  // namespace

int define_subsystem(const SubsystemDef& def) {
  if (!validate_def(def).empty()) return OPCTL_EBADDEF;
  ClientRequest req;
  req.command = Command::kDefine;
  req.name = def.name;
  req.body.resize(kDefRecordSize);
  encode_def(def, req.body.data());
  return simple(req);
}

int remove_subsystem(const std::string& name) {
  ClientRequest req;
  req.command = Command::kRemove;
  req.name = name;
  return simple(req);
}

int list_definitions(const std::string& name, std::vector<SubsystemDef>* defs) {
  defs->clear();
  ClientRequest req;
  req.command = Command::kList;
  req.name = name;
  ClientAnswer ans;
  bool damaged = false;
  int rc = exchange(
      req,
      [&](const ClientAnswer& pkt) {
        SubsystemDef d;
        std::string why;
        if (pkt.body.size() != kDefRecordSize || !decode_def(pkt.body.data(), &d, &why))
          damaged = true;
        else
          defs->push_back(std::move(d));
      },
      &ans);
  if (rc != 0) return rc;
  if (ans.rc != 0) return ans.rc;
  return damaged ? OPCTL_EINTERNAL : 0;
}

int ping_master() {
  ClientRequest req;
  req.command = Command::kPing;
  return simple(req);
}

int shutdown_master() {
  ClientRequest req;
  req.command = Command::kShutdown;
  return simple(req);
}

}  // namespace opctl
