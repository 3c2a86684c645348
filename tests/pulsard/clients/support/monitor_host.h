// A stand-in for pulsard's main thread around the client monitor: a listener at a
// private socket path, and a thread that waits on its own wake semaphore, serves
// clients, runs the timer table and runs the test's tasks, as the daemon's main loop
// does.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pulsard/clients/client_monitor.h"
#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/timer.h"
#include "support/fake_topology.h"

namespace clients_test {

class MonitorHost {
 public:
  // Binds the listener at path and, with listen_now, listens at once.
  MonitorHost(FakeTopology& topology, const std::string& path, bool listen_now = true,
              ListenerOptions options = {}, ClientMonitorLimits limits = {});
  // Stops the loop, closes every client and removes the socket.
  ~MonitorHost();
  MonitorHost(const MonitorHost&) = delete;
  MonitorHost& operator=(const MonitorHost&) = delete;

  bool ok() const { return monitor_ != nullptr; }
  const std::string& listener_path() const { return path_; }
  const ListenerError& error() const { return error_; }
  // Runs f on the main thread and waits until it has run.
  void run(const std::function<void(ClientMonitor&)>& f);
  // Listen() on the main thread.
  void listen();
  // Ends the daemon side as a daemon exit would: every connection closed, the
  // socket removed.
  void stop();
  // Clients connected, read on the main thread.
  std::size_t clients();
  // Whether the main loop went through a pass within wait_ms (it is not blocked).
  bool responsive(int wait_ms = 1000);

 private:
  void loop();

  FakeTopology& topology_;
  std::string path_;
  CountingSemaphore wake_;
  Timer timer_{10};
  ListenerError error_;
  std::unique_ptr<ClientMonitor> monitor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> passes_{0};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace clients_test
