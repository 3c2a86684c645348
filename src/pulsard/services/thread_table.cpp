#include "pulsard/services/thread_table.h"

#include <mutex>
#include <vector>

namespace {

struct entry {
  pthread_t tid;
  int type;
  void* stack_start;
  std::size_t stack_size;
};

std::mutex g_lock;
std::vector<entry> g_table;

constexpr const char* kNames[18] = {"MAIN",     "HEARTBEAT", "PRINT",    "SIGNAL",  "CSOCK_S", "CSOCK_R",
                                    "ACCEPT",   "RSOCK_S",   "RSOCK_R",  "RS232_S", "RS232_R", "TMSCSI_S",
                                    "TMSCSI_R", "QVDSK_S",   "QVDSK_R",  "OTHER",   "UNUSED",  "UNKNOWN"};

}  // namespace

void pulsar_ttab_init() {
  std::lock_guard<std::mutex> l(g_lock);
  g_table.clear();
  g_table.reserve(64);
}

int pulsar_ttab_add(pthread_t tid, int thread_type, void* stack_start, std::size_t stack_size) {
  std::lock_guard<std::mutex> l(g_lock);
  g_table.push_back({tid, thread_type, stack_start, stack_size});
  return 0;
}

int pulsar_ttab_del(pthread_t tid, int non_exist_is_error) {
  std::lock_guard<std::mutex> l(g_lock);
  for (auto it = g_table.begin(); it != g_table.end(); ++it) {
    if (pthread_equal(it->tid, tid)) {
      g_table.erase(it);
      return 0;
    }
  }
  return non_exist_is_error ? -1 : 0;
}

int pulsar_ttab_get_info(pthread_t tid, int* type, void** stack_start, std::size_t* stack_size) {
  std::lock_guard<std::mutex> l(g_lock);
  for (const entry& e : g_table) {
    if (!pthread_equal(e.tid, tid)) continue;
    if (type) *type = e.type;
    if (stack_start) *stack_start = e.stack_start;
    if (stack_size) *stack_size = e.stack_size;
    return 0;
  }
  if (type) *type = -1;
  return -1;
}

const char* pulsar_ttab_get_thread_name(int type) { return type >= 0 && type < 18 ? kNames[type] : kNames[17]; }

int pulsar_ttab_get_tab_size() {
  std::lock_guard<std::mutex> l(g_lock);
  return static_cast<int>(g_table.size());
}
