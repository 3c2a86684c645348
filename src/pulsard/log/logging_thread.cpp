/*
 * Runs one detached thread that polls the shared queue and turns each element into a log write, an
 * error-log call or its own end. Producers cut text into pieces, or copy a record's address into
 * an element; on the main thread they pass its private queue along, elsewhere null.
 * log_thread_init has to come first, because it records the main thread, creates both queues and
 * raises logging_thread_on. log_thread_terminate queues a stop element behind the waiting texts,
 * lowers that flag and polls until both queues are empty or its rounds run out.
 */
#include "pulsard/log/logging_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_request.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"

log_msg_shared_queue* log_msg_shared_queue_ptr = nullptr;
log_msg_queue* main_thread_private_log_queue_ptr = nullptr;

namespace {

// An element's msg must hold this many characters plus the '\0' written after them, so at least
// 100 bytes.
constexpr std::size_t kPiece = 99;
constexpr const char* kFileVersion = "1.8.1.50";

// Stored after g_main_thread, so a thread that reads true here also sees the recorded id.
std::atomic<bool> g_main_known{false};
pthread_t g_main_thread;
thread_local bool t_is_logging_thread = false;
// Read once as the logging thread starts: a set-up function installed after log_thread_init may
// come too late to be called.
std::atomic<log_thread_setup_fn> g_setup{nullptr};
std::atomic<log_thread_teardown_fn> g_teardown{nullptr};

// Must run before pthread_create, as the new thread uses the shared queue without testing it for
// null. The queues are not deleted at termination, since the detached thread may still be polling.
void ensure_queues() {
  if (log_msg_shared_queue_ptr == nullptr) log_msg_shared_queue_ptr = new log_msg_shared_queue();
  if (main_thread_private_log_queue_ptr == nullptr) main_thread_private_log_queue_ptr = new log_msg_queue();
}

// False when the queue was never created, as with HB_NO_LOGGING_THREAD set to YES, or when add_msg
// refuses the element.
bool add_elem(const log_queue_elem& e) {
  if (log_msg_shared_queue_ptr == nullptr) return false;
  return log_msg_shared_queue_ptr->add_msg(&e, am_i_the_main_thread() ? main_thread_private_log_queue_ptr : nullptr);
}

bool add_elems(const log_queue_elem* e, int n) {
  if (log_msg_shared_queue_ptr == nullptr) return false;
  return log_msg_shared_queue_ptr->add_msgs(e, n, am_i_the_main_thread() ? main_thread_private_log_queue_ptr : nullptr);
}

void* log_thread_main_function(void*) {
  t_is_logging_thread = true;
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  if (log_thread_setup_fn fn = g_setup.load()) fn(2);
  for (;;) {
    log_queue_elem e;
    // Sleeps only when nothing was retrieved, so a backlog is worked off without pauses, while a
    // text reaching an idle thread may wait about 100 ms.
    if (!log_msg_shared_queue_ptr->retrieve_msg(&e)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    bool stop = false;
    switch (e.element_type) {
      case LOG_ELEM_SERVICE_TEXT:
        // The last byte is forced to '\0' so that printing msg as a string cannot run past the
        // array.
        e.msg[sizeof e.msg - 1] = '\0';
        print_msg_to_serv_log(e.msg);
        break;
      case LOG_ELEM_USER_TEXT:
        e.msg[sizeof e.msg - 1] = '\0';
        print_msg_to_user_log(e.msg);
        break;
      case LOG_ELEM_STOP:
        stop = true;
        break;
      case LOG_ELEM_FLUSH_STOP:
        log_sync_files();
        ::sync();
        stop = true;
        break;
      // memcpy fetches the pointer because msg is a character array, with no promise of pointer
      // alignment.
      case LOG_ELEM_ERRLOG: {
        errlog_log_thread* request = nullptr;
        std::memcpy(&request, e.msg, sizeof request);
        if (request) log_thread_create_errlog(request);
        break;
      }
      default:
        break;
    }
    if (stop) break;
  }
  // Teardown runs before the thread's mark is cleared, so am_i_the_logging_thread is still true
  // inside it.
  if (log_thread_teardown_fn fn = g_teardown.load()) fn();
  t_is_logging_thread = false;
  return nullptr;
}

}  // namespace

bool am_i_the_main_thread() { return g_main_known.load() && pthread_equal(pthread_self(), g_main_thread); }
bool am_i_the_logging_thread() { return t_is_logging_thread; }

void set_log_thread_setup(log_thread_setup_fn fn) { g_setup.store(fn); }
void set_log_thread_teardown(log_thread_teardown_fn fn) { g_teardown.store(fn); }

void log_thread_init() {
  // Recorded before the environment is looked at, so am_i_the_main_thread also works when no
  // logging thread is started.
  g_main_thread = pthread_self();
  g_main_known.store(true);
  const char* no = std::getenv("HB_NO_LOGGING_THREAD");
  // Only the exact value "YES" counts; "yes" or "1" still starts the thread.
  if (no != nullptr && std::strcmp(no, "YES") == 0) return;
  ensure_queues();

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    fc_eid_t id;
    print_errlog(__FILE__, __LINE__, kFileVersion, TS_THATTR_ER, 1, id, nullptr, 1, 40, "Logging thread");
    print_error("log_thread_init", 150, pulsar_log_ctx().progname.c_str(), log_current_offset(), id);
    std::exit(8);
  }
  // Its own scheduling, not the creator's: a main thread at a fixed priority must not
  // hand that priority to the thread that writes the files.
  if ((rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED)) != 0)
    pulsar_imsg(739, pulsar_log_ctx().progname.c_str(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_attr_setinheritsched", static_cast<long>(rc), static_cast<long>(rc));
  if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0)
    pulsar_imsg(739, pulsar_log_ctx().progname.c_str(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_attr_setscope", static_cast<long>(rc), static_cast<long>(rc));
  // Detached: nothing ever joins it, and a joinable thread that ends unjoined keeps
  // its stack.
  if ((rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED)) != 0)
    pulsar_imsg(739, pulsar_log_ctx().progname.c_str(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_attr_setdetachstate", static_cast<long>(rc), static_cast<long>(rc));
  (void)pthread_attr_setstacksize(&attr, 49152);
  pthread_t tid;
  rc = pthread_create(&tid, &attr, log_thread_main_function, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fc_eid_t id;
    print_errlog(__FILE__, __LINE__, kFileVersion, TS_THCREATE_ER, 1, id, nullptr, 1, 40, "Logging thread");
    print_error("log_thread_init", 151, pulsar_log_ctx().progname.c_str(), log_current_offset(), id);
    std::exit(8);
  }
  // Raised only after creation succeeded, so the flag does not announce a thread that failed to
  // start.
  logging_thread_on.store(1);
}

void log_thread_terminate(bool sync_flag) {
  if (!logging_thread_on.load()) return;
  log_queue_elem e{};
  e.element_type = sync_flag ? LOG_ELEM_FLUSH_STOP : LOG_ELEM_STOP;
  std::snprintf(e.msg, sizeof e.msg, "%s", "THE END");
  bool queued = false;
  // A full queue gets 20 tries, 100 ms apart, to make room for the stop element: about 2 s.
  for (int i = 0; i < 20 && !queued; ++i) {
    queued = add_elem(e);
    if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  logging_thread_on.store(0);
  // A second wait of at most 20 rounds. Elements left in the private queue are pushed on, because
  // the logging thread reads only the shared one.
  for (int i = 0; i < 20; ++i) {
    bool private_empty = main_thread_private_log_queue_ptr == nullptr || main_thread_private_log_queue_ptr->is_empty();
    if (private_empty && log_msg_shared_queue_ptr->size() == 0) break;
    if (!private_empty) flush_private_log_queue();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A text of 250 characters travels as pieces of 99, 99 and 52. Null and empty texts count as
// delivered, since there is nothing to lose.
bool enqueue_msg_in_shared_queue(const char* text, int which_log) {
  if (text == nullptr) return true;
  const std::size_t n = std::strlen(text);
  // Texts are cut at 2047 characters before they come here: one batch holds a whole
  // text, handed over all at once or not at all.
  constexpr std::size_t kBatch = 24;
  // 24 pieces hold 2376 characters, while a text of 2047 needs 21. A longer text would take
  // several batches, and other threads' pieces could then come between them.
  log_queue_elem batch[kBatch];
  for (std::size_t pos = 0; pos < n;) {
    int count = 0;
    const std::size_t start = pos;
    for (; pos < n && count < static_cast<int>(kBatch); pos += kPiece, ++count) {
      log_queue_elem& e = batch[count];
      e.element_type = which_log;
      const std::size_t len = n - pos < kPiece ? n - pos : kPiece;
      std::memcpy(e.msg, text + pos, len);
      e.msg[len] = '\0';
    }
    // pos moves by whole pieces, so 250 characters leave it at 297; this brings it back to the
    // text's end.
    if (pos > n) pos = n;
    if (!add_elems(batch, count)) {
      // What could not be handed over is lost; its line feeds are counted there.
      int lost = 0;
      // Counting starts at the refused batch, since earlier batches are already queued, and runs
      // to the end because the rest is not tried.
      for (std::size_t i = start; i < n; ++i)
        if (text[i] == '\n') ++lost;
      log_count_lost_lines(which_log == LOG_ELEM_USER_TEXT ? 2 : 1, lost);
      return false;
    }
  }
  return true;
}

// After true the caller must not touch the record: the logging thread may already have written and
// released it.
bool enqueue_errlog_request(errlog_log_thread* request) {
  log_queue_elem e{};
  e.element_type = LOG_ELEM_ERRLOG;
  // The record's whole address travels, not a truncated word of it.
  std::memcpy(e.msg, &request, sizeof request);
  return add_elem(e);
}

// The null element means there is nothing new to add, only waiting elements to move. Does nothing
// when the queues were never created.
void flush_private_log_queue() {
  if (log_msg_shared_queue_ptr && main_thread_private_log_queue_ptr)
    (void)log_msg_shared_queue_ptr->add_msg(nullptr, main_thread_private_log_queue_ptr);
}
