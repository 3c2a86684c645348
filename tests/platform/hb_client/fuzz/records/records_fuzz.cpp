// Fuzz target: what the heartbeat client library reads from the daemon's socket. Each
// input is the stream the daemon side of a connection writes (records framed by
// their length words); the library's session takes it apart as it does in a client,
// waits for a configuration reply (loading its configuration copy from it) and turns
// every notification into the event a caller would take. Nothing on the socket may
// crash a client of the daemon.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hb_common/util/byte_order.h"
#include "platform/hb_client/config_cache.h"
#include "platform/hb_client/event_translation.h"
#include "platform/hb_client/session.h"
#include "proto/hb_client/client_kinds.h"
#include "proto/hb_client/configuration_record_codec.h"

namespace {

struct Listener {
  std::string path;
  int fd = -1;
  Listener() {
    char tmpl[] = "/tmp/hbfuzz.XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    path = std::string(dir) + "/server_socket";
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
  }
};

Listener* g_listener = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_listener == nullptr) g_listener = new Listener();
  HbSession session;
  if (session.connect(g_listener->path, 100) != 0) std::abort();
  const int daemon = ::accept4(g_listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (daemon < 0) std::abort();
  // What the socket holds of the input, then the end of the stream.
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(daemon, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(daemon, SHUT_WR);

  ConfigCache cache;
  ReceivedRecord reply;
  std::int32_t refusal = 0;
  if (session.await_reply(HB_CONFIGURATION_INFO, {HB_GET_CONFIG_INFO}, false, reply, refusal) == 0) {
    auto config = std::make_unique<Hb_Configuration>();
    if (decode_configuration(reply.body.data(), reply.body.size(), kHostOrder, *config) == ConfigError::kNone)
      cache.load(*config);
  }
  ReceivedRecord event;
  for (int i = 0; i < 1000 && session.next_event(false, event) == 0; ++i) {
    int kind = 0;
    char name[32];
    auto group = std::make_unique<Hb_Group>();
    (void)translate_notification(event, cache, kind, name, *group);
  }
  session.close();
  ::close(daemon);
  return 0;
}
