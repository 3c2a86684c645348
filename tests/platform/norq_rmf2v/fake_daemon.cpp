/*
 * Plays the daemon's side of the stream over Unix sockets, with a scratch directory tree for the
 * manager's files. A test takes the announcement on the listening socket, then connects to the
 * manager's own socket and sends command groups. Incoming bytes gather in in_, are cut into
 * messages in msgs_, and are then sorted into responses and notifications, so that waiting for one
 * kind does not lose the other. Waits work against a deadline and report failure by an empty or
 * false result. The queues have no lock, so one thread should drive an instance.
 */
#include "tests/platform/norq_rmf2v/fake_daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "proto/cdef/rm_cdb.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/rm_paths.h"

namespace rmtest {

namespace fs = std::filesystem;

namespace {
// Uses the steady clock so that a change of the system time can't stretch or cut short a deadline.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// mkdtemp writes the final name into its argument, which is why the template is a local array. The
// environment is changed for the whole process, so two roots alive at once would compete for it.
TestRoot::TestRoot() {
  char tmpl[] = "/tmp/norq_rmf2v_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  root_ = tmpl;
  fs::create_directories(root_ + "/IW/lck/mc");
  fs::create_directories(root_ + "/IW/soc/mc");
  fs::create_directories(root_ + "/cfg");
  ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
  ::setenv("KZ_CFG_DIR", (root_ + "/cfg").c_str(), 1);
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // manager can read it.
  std::ofstream(root_ + "/cfg/node_identity") << "node_id 0x00000000000000a1\nnode_number 3\n";
}

TestRoot::~TestRoot() {
  // With an error code passed in, remove_all reports a failed removal there instead of throwing a
  // filesystem error out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Only the id and name of a class are set; its other fields keep the defaults of RmCdbClass. The
// file is opened in binary mode and replaced as a whole by a later call.
void TestRoot::writeClassDb(const std::string& manager, const std::vector<std::pair<std::uint16_t, std::string>>& cl) {
  kz::cdef::RmCdb db;
  for (auto& [id, name] : cl) {
    kz::cdef::RmCdbClass c;
    c.class_id = id;
    c.name = name;
    db.classes.push_back(c);
  }
  auto bytes = kz::cdef::encode_rm_cdb(db);
  std::ofstream(root_ + "/cfg/mc." + manager + ".cdb", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// code starts at 0, so an offset from which no error can be read counts as success.
std::uint32_t error_code_at(const Bytes& rsp, std::uint32_t off) {
  std::uint32_t code = 0;
  rmp::read_error_code(view_of(rsp), off, &code);
  return code;
}

// The old socket file is unlinked first because bind fails on a path that already exists.
FakeDaemon::FakeDaemon() {
  soc_dir_ = rmp::default_soc_dir();
  std::string path = rmp::daemon_rm_socket(soc_dir_);
  ::unlink(path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 8);
}

FakeDaemon::~FakeDaemon() {
  // close() ends only the connection to the manager. The listening socket stays open across
  // reconnects and is closed here.
  close();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// The limit is applied twice, once for the connection and once for the message, so a call can take
// about 2 * ms.
std::string FakeDaemon::waitAnnouncement(int ms) {
  pollfd pf{listen_fd_, POLLIN, 0};
  if (::poll(&pf, 1, ms) != 1) return "";
  int c = ::accept(listen_fd_, nullptr, nullptr);
  if (c < 0) return "";
  Bytes buf;
  long long deadline = now_ms() + ms;
  std::uint8_t tmp[4096];
  while (now_ms() < deadline) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    ssize_t n = ::read(c, tmp, sizeof tmp);
    if (n <= 0) break;
    buf.insert(buf.end(), tmp, tmp + n);
    // The length word is read only once 8 bytes are in; until the whole stream has arrived the
    // loop goes on reading.
    if (buf.size() >= 8 && buf.size() >= rmp::stream_length_word(buf.data())) break;
  }
  ::close(c);
  rmp::StreamInfo info;
  if (buf.size() < 16 || rmp::read_stream_header(buf.data(), buf.size(), &info) != 0 || info.count != 1) return "";
  rmp::View m;
  std::uint8_t kind;
  if (rmp::stream_message(buf.data(), info, 0, &m, &kind) != 0) return "";
  std::string name;
  return rmp::read_identification(m, &name) ? name : "";
}

bool FakeDaemon::connect(const std::string& name, std::uint32_t* segment, int ms) {
  // Also empties the queues, so a message from an earlier connection can't be taken for one from
  // this one.
  close();
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = rmp::rm_socket(soc_dir_, name);
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close();
    return false;
  }
  if (!send(rmp::make_client_id())) return false;
  Bytes m;
  // Sending the client id is not enough: the connection counts as made when the ready notification
  // arrives. Other messages that come before it stay queued.
  if (!waitNotification(rmp::kNotShmSegReady, &m, ms)) return false;
  if (segment) *segment = view_of(m).u32(20);
  return true;
}

void FakeDaemon::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  msgs_.clear();
  notes_.clear();
  rsps_.clear();
}

// One send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
// vanished manager into a false result instead of a SIGPIPE that would end the test process.
bool FakeDaemon::send(const Bytes& message) {
  if (fd_ < 0) return false;
  Bytes s = rmp::build_stream({message});
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves one complete stream from in_ to msgs_. With 100 bytes buffered and a stream length of 60,
// the remaining 40 stay in in_ and are looked at by the next call before it reads the socket.
bool FakeDaemon::readStream(int ms) {
  long long deadline = now_ms() + ms;
  std::uint8_t tmp[65536];
  for (;;) {
    if (in_.size() >= 8) {
      std::uint32_t len = rmp::stream_length_word(in_.data());
      if (len >= 16 && in_.size() >= len) {
        rmp::StreamInfo info;
        if (rmp::read_stream_header(in_.data(), len, &info) != 0) return false;
        for (std::uint32_t i = 0; i < info.count; ++i) {
          rmp::View m;
          std::uint8_t kind;
          if (rmp::stream_message(in_.data(), info, i, &m, &kind) != 0) return false;
          // Copied out because m points into in_, from which these bytes are erased below.
          msgs_.emplace_back(m.data(), m.data() + m.size());
        }
        in_.erase(in_.begin(), in_.begin() + len);
        return true;
      }
    }
    long long left = deadline - now_ms();
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Waits in slices of at most 200 ms; a timeout or an interrupted poll returns to the deadline
    // check.
    if (::poll(&p, 1, static_cast<int>(std::min(left, 200LL))) != 1) continue;
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n <= 0) {
      ::close(fd_);
      // Makes connected() false, but unlike close() keeps the messages already queued, so they can
      // still be fetched.
      fd_ = -1;
      return false;
    }
    in_.insert(in_.end(), tmp, tmp + n);
  }
}

bool FakeDaemon::next(Bytes* message, int ms) {
  long long deadline = now_ms() + ms;
  while (msgs_.empty()) {
    long long left = deadline - now_ms();
    if (left <= 0 || !readStream(static_cast<int>(left))) {
      // readStream can fail on a later message of a stream after queuing earlier ones; those are
      // still handed out.
      if (msgs_.empty()) return false;
    }
  }
  *message = std::move(msgs_.front());
  msgs_.pop_front();
  return true;
}

bool FakeDaemon::nextResponse(Bytes* message, int ms) {
  // Responses that waitNotification met come first, as they arrived earlier than anything still
  // unread.
  if (!rsps_.empty()) {
    *message = std::move(rsps_.front());
    rsps_.pop_front();
    return true;
  }
  long long deadline = now_ms() + ms;
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    Bytes m;
    if (!next(&m, static_cast<int>(left))) return false;
    // The top byte of the first word is the message kind.
    if ((view_of(m).u32(0) >> 24) == rmp::kResponse) {
      *message = std::move(m);
      return true;
    }
    notes_.push_back(std::move(m));
  }
}

bool FakeDaemon::waitNotification(std::uint16_t code, Bytes* message, int ms) {
  long long deadline = now_ms() + ms;
  for (;;) {
    // The search comes before the time check, so a notification queued by the last read is found
    // even if the limit has just passed. Those with another code keep their place for later calls.
    for (auto it = notes_.begin(); it != notes_.end(); ++it)
      if (view_of(*it).u16(4) == code) {
        *message = std::move(*it);
        notes_.erase(it);
        return true;
      }
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    Bytes m;
    if (!next(&m, static_cast<int>(left))) return false;
    bool note = (view_of(m).u32(0) >> 24) == rmp::kNotification;
    if (note) notes_.push_back(std::move(m));
    else rsps_.push_back(std::move(m));  // kept for nextResponse
  }
}

// Responses are paired with requests by arrival alone, so one left unread by an earlier call is
// taken first. On a timeout the result is shorter than count.
std::vector<Bytes> FakeDaemon::exchange(const Bytes& group, size_t count, int ms) {
  std::vector<Bytes> out;
  if (!send(group)) return out;
  long long deadline = now_ms() + ms;
  while (out.size() < count) {
    Bytes r;
    long long left = deadline - now_ms();
    if (left <= 0 || !nextResponse(&r, static_cast<int>(left))) break;
    out.push_back(std::move(r));
  }
  return out;
}

// value is the class id for a class target and the tag from bindResources for a resource target.
Bytes FakeDaemon::group(const Bytes& command, std::uint16_t kind, std::uint64_t value, std::uint32_t block) {
  rmp::Target t;
  t.kind = kind;
  t.value = value;
  return rmp::make_command_group(block, 1, Bytes(8, 0), {t}, {command});
}

std::vector<rmp::ClassEntry> FakeDaemon::bindClasses(const std::vector<std::uint16_t>& ids, Bytes* raw) {
  rmp::Target t;
  t.kind = rmp::kTargetManager;
  auto rs = exchange(rmp::make_command_group(0, 0, Bytes(8, 0), {t}, {rmp::make_bind_rccp(ids)}), 1);
  std::vector<rmp::ClassEntry> out;
  // Without a response the result is empty and *raw is left as it was.
  if (rs.size() == 1) {
    rmp::read_bind_rccp_rsp(view_of(rs[0]), &out);
    if (raw) *raw = rs[0];
  }
  return out;
}

std::vector<std::uint64_t> FakeDaemon::bindResources(std::uint16_t cls, const std::vector<kz_resource_handle_t>& hs,
                                                     std::vector<std::uint32_t>* errors) {
  std::vector<rmp::BindRcpEntry> in;
  // Numbers the handles from 100 by position: three handles go out as 100, 101 and 102.
  for (size_t i = 0; i < hs.size(); ++i) in.push_back(rmp::BindRcpEntry{hs[i], static_cast<std::uint32_t>(100 + i)});
  Bytes rsp;
  classCommand(cls, rmp::make_bind_rcp(in), &rsp);
  std::vector<rmp::BindRcpRspEntry> e;
  rmp::read_bind_rcp_rsp(view_of(rsp), &e);
  std::vector<std::uint64_t> tags;
  for (auto& x : e) {
    std::uint32_t code = error_code_at(rsp, x.err);
    // A refused handle yields 0 instead of being skipped, so tags and errors stay in step with the
    // response entries. Codes are appended to *errors, which is not cleared first.
    tags.push_back(code ? 0 : x.tag);
    if (errors) errors->push_back(code);
  }
  return tags;
}

// The response is returned and also stored in *response when that is given; both are empty if none
// came in time.
Bytes FakeDaemon::classCommand(std::uint16_t cls, const Bytes& command, Bytes* response) {
  auto rs = exchange(group(command, rmp::kTargetClass, cls), 1);
  if (response) *response = rs.empty() ? Bytes() : rs[0];
  return rs.empty() ? Bytes() : rs[0];
}

// The tag must come from a bind on the current manager, since it is what selects the resource.
Bytes FakeDaemon::resourceCommand(std::uint64_t tag, const Bytes& command, Bytes* response) {
  auto rs = exchange(group(command, rmp::kTargetResource, tag), 1);
  if (response) *response = rs.empty() ? Bytes() : rs[0];
  return rs.empty() ? Bytes() : rs[0];
}

}  // namespace rmtest
