// A per-node exchange takes the address it contacts from the node's row
// while other nodes' answers are merged into the table: an answer with a
// newer version replaces a row's address list under the propagation lock.
// The exchange reads the list under the same lock; read without it, its
// copy may come from a list already freed. The thread sanitizer sees the
// unguarded read even when the two never meet in time (build with
// -DCMAKE_CXX_FLAGS=-fsanitize=thread to check it).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "domainmgrd/peerdomain/propagation/propagation_remote.h"

namespace {

using namespace dmg;

constexpr std::uint64_t kLocal = 0x1111, kNode2 = 0x2222;

// A loopback port bound but not listening: every session to it is refused
// at once, and nothing on the machine is reached.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = std::to_string(ntohs(a.sin_port));
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

TEST(PropagationRace, AnExchangeReadsItsAddressWhileAnotherAnswerReplacesTheList) {
  RefusingPort refusing;
  ASSERT_FALSE(refusing.port().empty());
  ::setenv("KZ_TAV_TCP_PORT", refusing.port().c_str(), 1);
  Propagation p(nullptr, kLocal);
  p.setLatestVersion(1);
  p.lock();
  p.updateNodeConfig(kLocal, 1, 0, false, {"127.0.0.1"});
  p.updateNodeConfig(kNode2, 0, 0, false, {"127.0.0.1", "127.0.0.2"});
  p.unlock();
  PropagTableEntry* row = p.findRow(kNode2);

  std::atomic<bool> over{false};
  std::thread merger([&] {
    // Answers of other nodes, each with a newer version that lists node 2
    // with its addresses: every one replaces node 2's list.
    for (std::uint64_t v = 2; !over.load(); ++v) {
      PropagAnswer h, r;
      h.kind = PropagAnswer::kHeader;
      h.node = 0x3333;
      h.version = v;
      r.kind = PropagAnswer::kRow;
      r.node = kNode2;
      r.version = v;
      r.addrs = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
      p.mergeAnswer(0x3333, "127.0.0.3", {h, r});
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 3; ++i) {
    RemotePropagationThread t;
    row->state = PROPAG_IN_PROGRESS;
    t.setParms(&p, row, 1);
    t.start(nullptr);
    t.join();
    // Every session refused: the node is tried again later, and no error
    // is its.
    EXPECT_EQ(row->state.load(), PROPAG_RETRY);
  }
  over = true;
  merger.join();
  ::unsetenv("KZ_TAV_TCP_PORT");
}

}  // namespace
