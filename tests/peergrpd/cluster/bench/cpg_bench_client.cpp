// cpg_bench_client: a client of corosync's closed process groups for the
// group benchmark, the counterpart of grpclient there. It joins one group
// and prints one line per event: "members <n> joined=<ids> left=<ids>" for
// a configuration change, "msg <nodeid> <text>" for a delivered message.
// Commands on standard input: "send TEXT" (one agreed multicast), "burst N"
// (N multicasts as fast as flow control allows), "quit"; for the figures of
// the benchmark "ping SIZE COUNT" (COUNT messages of SIZE bytes, each when the
// last came back: "rtt <median us> <p99 us>") and "pipe SIZE COUNT" (COUNT
// messages as fast as flow control allows: "done <n> <bytes> <us>" when the
// last came back). "calling join" is printed just before the join.
#include <corosync/cpg.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

void out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;
uint32_t g_self = 0;
// A measurement under way: its own messages still to come back.
long g_awaited = 0;
Clock::time_point g_sentAt, g_started;
std::vector<long> g_rtts;
long long g_bytes = 0;

void deliver(cpg_handle_t, const cpg_name*, uint32_t nodeid, uint32_t, void* msg, size_t len) {
  if (len > 0 && static_cast<const char*>(msg)[0] == '#') {
    if (nodeid == g_self && g_awaited > 0) {
      --g_awaited;
      g_bytes += static_cast<long long>(len);
      g_rtts.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_sentAt).count());
    }
    return;
  }
  out("msg " + std::to_string(nodeid) + " " + std::string(static_cast<const char*>(msg), len));
}

std::string ids(const cpg_address* list, size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(list[i].nodeid);
  return s + "]";
}

void confchg(cpg_handle_t, const cpg_name*, const cpg_address* members, size_t nMembers, const cpg_address* left,
             size_t nLeft, const cpg_address* joined, size_t nJoined) {
  out("members " + std::to_string(nMembers) + " joined=" + ids(joined, nJoined) + " left=" + ids(left, nLeft) +
      " all=" + ids(members, nMembers));
}

cpg_handle_t g_handle;

bool send(const std::string& text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  for (int tries = 0; tries < 100000; ++tries) {
    cs_error_t rc = cpg_mcast_joined(g_handle, CPG_TYPE_AGREED, &iov, 1);
    if (rc == CS_OK) return true;
    if (rc != CS_ERR_TRY_AGAIN) return false;
    cpg_dispatch(g_handle, CS_DISPATCH_ALL);
    usleep(100);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: cpg_bench_client GROUP\n");
    return 1;
  }
  cpg_callbacks_t cb{};
  cb.cpg_deliver_fn = deliver;
  cb.cpg_confchg_fn = confchg;
  cs_error_t rc = CS_ERR_TRY_AGAIN;
  for (int i = 0; i < 100 && rc != CS_OK; ++i) {
    rc = cpg_initialize(&g_handle, &cb);
    if (rc != CS_OK) usleep(100000);
  }
  if (rc != CS_OK) {
    std::fprintf(stderr, "cpg_bench_client: cpg_initialize: %d\n", rc);
    return 2;
  }
  cpg_name name{};
  name.length = static_cast<uint32_t>(std::min<size_t>(std::strlen(argv[1]), CPG_MAX_NAME_LENGTH));
  std::memcpy(name.value, argv[1], name.length);
  cpg_local_get(g_handle, &g_self);
  out("calling join");
  if ((rc = cpg_join(g_handle, &name)) != CS_OK) {
    std::fprintf(stderr, "cpg_bench_client: cpg_join: %d\n", rc);
    return 2;
  }
  out("joining " + std::string(argv[1]));
  int fd = -1;
  cpg_fd_get(g_handle, &fd);
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    ::poll(fds, 2, 1000);
    if (fds[0].revents && cpg_dispatch(g_handle, CS_DISPATCH_ALL) != CS_OK) {
      out("connection lost");
      return 3;
    }
    if (!fds[1].revents) continue;
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "quit") {
        cpg_finalize(g_handle);
        return 0;
      }
      if (line.rfind("ping ", 0) == 0 || line.rfind("pipe ", 0) == 0) {
        std::istringstream in(line.substr(5));
        long size = 16, count = 100;
        in >> size >> count;
        std::string text(static_cast<size_t>(std::max(1L, size)), 'x');
        text[0] = '#';
        g_rtts.clear();
        g_bytes = 0;
        g_started = Clock::now();
        const bool ping = line.rfind("ping ", 0) == 0;
        long sent = 0;
        for (long i = 0; i < count; ++i) {
          g_sentAt = Clock::now();
          ++g_awaited;
          if (!send(text)) {
            --g_awaited;
            break;
          }
          ++sent;
          while (ping && g_awaited > 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            if (cpg_dispatch(g_handle, CS_DISPATCH_ALL) != CS_OK) return 3;
          }
        }
        auto until = Clock::now() + std::chrono::seconds(30);
        while (g_awaited > 0 && Clock::now() < until) {
          pollfd p{fd, POLLIN, 0};
          ::poll(&p, 1, 100);
          if (cpg_dispatch(g_handle, CS_DISPATCH_ALL) != CS_OK) return 3;
        }
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_started).count();
        if (ping) {
          std::sort(g_rtts.begin(), g_rtts.end());
          if (g_rtts.empty()) g_rtts.push_back(0);
          out("rtt " + std::to_string(g_rtts[g_rtts.size() / 2]) + " " +
              std::to_string(g_rtts[std::min(g_rtts.size() - 1, g_rtts.size() * 99 / 100)]));
        } else {
          out("done " + std::to_string(sent - g_awaited) + " " + std::to_string(g_bytes) + " " + std::to_string(us));
        }
        g_awaited = 0;
      } else if (line.rfind("send ", 0) == 0) {
        out(send(line.substr(5)) ? "ok send" : "refused send");
      } else if (line.rfind("burst ", 0) == 0) {
        long count = std::atol(line.c_str() + 6);
        long sent = 0;
        for (long i = 0; i < count && send("b" + std::to_string(i)); ++i) ++sent;
        out("ok burst " + std::to_string(sent));
      }
    }
  }
  cpg_finalize(g_handle);
  return 0;
}
