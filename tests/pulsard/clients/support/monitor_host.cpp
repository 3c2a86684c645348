#include "support/monitor_host.h"

#include <chrono>
#include <future>

#include "hb_common/util/hb_time.h"

namespace clients_test {

MonitorHost::MonitorHost(FakeTopology& topology, const std::string& path, bool listen_now, ListenerOptions options,
                         ClientMonitorLimits limits)
    : topology_(topology), path_(path) {
  options.path = path;
  options.wake = &wake_;
  auto listener = Hb_Lsock::create(options, error_);
  if (!listener) return;
  if (listen_now && listener->Listen() != Hb_Success) {
    error_ = listener->last_error();
    return;
  }
  monitor_ = std::make_unique<ClientMonitor>(topology_, topology_, timer_, limits);
  monitor_->attach_listener(std::move(listener));
  topology_.monitor = monitor_.get();
  thread_ = std::thread([this] { loop(); });
}

MonitorHost::~MonitorHost() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  topology_.monitor = nullptr;
  monitor_.reset();
}

void MonitorHost::loop() {
  while (!stop_.load()) {
    // As the daemon's main loop: one wake taken per wake-up, whoever gave it.
    if (wake_.waitForCount(timeval{0, 5000}) > 0) wake_.decrementCount();
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    for (int n = 0; n < 200 && monitor_->serve_one(); ++n) {
    }
    timeval now;
    GET_MONOTONIC_TIME(now);
    timer_.execute_events(now);
    passes_.fetch_add(1);
  }
  monitor_->shutdown();
}

void MonitorHost::run(const std::function<void(ClientMonitor&)>& f) {
  if (!monitor_) return;
  std::promise<void> done;
  auto fut = done.get_future();
  {
    std::lock_guard<std::mutex> lk(mutex_);
    tasks_.push_back([&] {
      f(*monitor_);
      done.set_value();
    });
  }
  fut.wait();
}

void MonitorHost::listen() {
  run([](ClientMonitor& m) { m.listener()->Listen(); });
}

void MonitorHost::stop() {
  run([](ClientMonitor& m) { m.shutdown(); });
}

std::size_t MonitorHost::clients() {
  std::size_t n = 0;
  run([&](ClientMonitor& m) { n = m.client_count(); });
  return n;
}

bool MonitorHost::responsive(int wait_ms) {
  unsigned long start = passes_.load();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (passes_.load() > start + 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace clients_test
