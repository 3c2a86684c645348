// The daemon's end of the resource-manager stream, for tests of the framework
// and of managers: it takes the manager's announcement on "rmsrv", connects to
// the manager's socket, speaks command groups and reads responses and
// notifications with the stream library's own builders and readers. Every wait
// is bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/responses.h"

namespace rmtest {

using rmp::Bytes;

// A directory tree for one test: KZ_TAV_VAR_DIR and KZ_CFG_DIR point into it.
class TestRoot {
 public:
  TestRoot();
  ~TestRoot();
  const std::string& path() const { return root_; }
  // Writes the manager's class database (class ids and names).
  void writeClassDb(const std::string& manager, const std::vector<std::pair<std::uint16_t, std::string>>& classes);

 private:
  std::string root_;
};

class FakeDaemon {
 public:
  FakeDaemon();
  ~FakeDaemon();
  // Waits for an announcement; its name, or "" at the time limit.
  std::string waitAnnouncement(int ms);
  // Connects to the manager and exchanges the client id and ready messages;
  // false when the manager does not answer. *segment: the id in its ready.
  bool connect(const std::string& name, std::uint32_t* segment = nullptr, int ms = 5000);
  void close();
  bool send(const Bytes& message);
  // The next message from the manager (kind 1 or 3), or false at the limit.
  bool next(Bytes* message, int ms);
  // The next response (notifications are kept for waitNotification).
  bool nextResponse(Bytes* message, int ms);
  bool waitNotification(std::uint16_t code, Bytes* message, int ms);
  // Sends a group and collects `count` responses.
  std::vector<Bytes> exchange(const Bytes& group, size_t count, int ms = 5000);
  // Binds classes; the response's entries.
  std::vector<rmp::ClassEntry> bindClasses(const std::vector<std::uint16_t>& ids, Bytes* raw = nullptr);
  // Binds resources of a class: their tags (0 for refused ones).
  std::vector<std::uint64_t> bindResources(std::uint16_t cls, const std::vector<kz_resource_handle_t>& handles,
                                           std::vector<std::uint32_t>* errors = nullptr);
  // A one-command group for one target.
  Bytes group(const Bytes& command, std::uint16_t kind, std::uint64_t value, std::uint32_t block = 1);
  Bytes classCommand(std::uint16_t cls, const Bytes& command, Bytes* response);
  Bytes resourceCommand(std::uint64_t tag, const Bytes& command, Bytes* response);
  bool connected() const { return fd_ >= 0; }
  std::deque<Bytes>& notifications() { return notes_; }

 private:
  bool readStream(int ms);
  int listen_fd_ = -1, fd_ = -1;
  std::string soc_dir_;
  Bytes in_;
  std::deque<Bytes> msgs_, notes_, rsps_;
};

// Reads a response's header and error code at `off`.
inline rmp::View view_of(const Bytes& b) { return rmp::View(b.data(), b.size(), kHostOrder); }
std::uint32_t error_code_at(const Bytes& rsp, std::uint32_t off);

}  // namespace rmtest
