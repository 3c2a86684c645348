#include "support/log_capture.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace clients_test {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

void sink(ClientLogType, int message, const char* text, const msg_args&) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_lines.push_back("[" + std::to_string(message) + "] " + text);
}

}  // namespace

void capture_client_log() {
  set_client_log_sink(sink);
  std::lock_guard<std::mutex> lk(g_mutex);
  g_lines.clear();
}

std::vector<std::string> client_log_lines() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_lines;
}

bool client_log_has(const std::string& text, int wait_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  do {
    {
      std::lock_guard<std::mutex> lk(g_mutex);
      for (const std::string& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    }
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace clients_test
