// Fuzzes a connected client as the daemon serves it: input byte 0 sets the
// size of the pieces the stream arrives in, the rest is the client's byte
// stream. The bytes go through the shipped connection socket, framing, the
// request jobs, the bounded decoders and the request handlers of a client
// record in the client layer's registry: init (a false identity deletes the
// client), joins and subscribes (their group records ask a name server that
// does not run here), votes, proposals, goodbyes, unsubscribes,
// responsiveness and domain requests. Once the client has closed its end the
// connection must fail and the client's failure job must delete it, leaving
// nothing of it registered.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_socket.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/protocols/protocol_makers.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "runtime_test_support.h"
#include "tests/peergrpd/client/client_test_support.h"

namespace {

using clienttest::Registry;
using clienttest::RunDueJobs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static bool quiet = [] {
    // The daemon's logs in a private directory, where they wrap as they do
    // in a daemon: left to standard error, the error lines of ten minutes of
    // garbage headers fill hundreds of megabytes that a run keeps whole.
    static rt_test::LogDir logs;
    _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR | TRACE_WARNING));
    // The group protocols the daemon runs, so joins and subscriptions make
    // the records they make in the daemon.
    RegisterGroupProtocols();
    return true;
  }();
  (void)quiet;
  rt_test::EnsureDispatcher();
  SSuppControl* reg = Registry();
  const std::size_t piece = 1 + data[0] % 64;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;
  int fd[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0) return 0;
  int before = reg->ConnectedCount();
  // The kernel's identity of this process, as the listener would give it.
  auto* client = new SLocalSupplicant(fd[0], ::geteuid(), ::getegid(), ::getpid(), 1);
  if (reg->FindSupplicant(fd[0]) != client) std::abort();
  for (std::size_t at = 0; at < length; at += piece) {
    std::size_t n = length - at < piece ? length - at : piece;
    if (::send(fd[1], stream + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    SSuppSocket* s = reg->FindSupplicant(fd[0]) == client ? client->Socket() : nullptr;
    if (!s) break;  // a refused init deleted the client
    while (!s->Stopped() && reg->FindSupplicant(fd[0]) == client) {
      std::size_t queued = DelayedJob::LowQueue().size();
      s->HandleInput();
      if (DelayedJob::LowQueue().size() == queued) break;  // nothing more came out
    }
    RunDueJobs();
    // What the loop writes before it waits, drained as a client that reads would.
    SSuppSocket::FlushAll();
    char sink[4096];
    while (::recv(fd[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  ::close(fd[1]);
  for (std::size_t i = 0; i < length + 8 && reg->FindSupplicant(fd[0]) == client; ++i) {
    SSuppSocket* s = client->Socket();
    if (s->Stopped()) break;
    s->HandleInput();
  }
  RunDueJobs();
  // The failure job deletes the client; one whose socket never stopped is a fault.
  if (reg->FindSupplicant(fd[0]) == client) std::abort();
  if (reg->ConnectedCount() != before) std::abort();
  return 0;
}
