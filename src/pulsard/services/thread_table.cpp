/*
 * Keeps a record of registered threads in two linked lists, used and free, that run through blocks
 * of entries. Adding moves an entry from the free list to the head of the used list and deleting
 * moves it back, so entries are recycled and nothing here frees a block. One mutex guards both
 * lists. Walks that run a callback first copy the table into arrays, so the callback can work
 * without the lock.
 */
#include "pulsard/services/thread_table.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"

namespace {

// Not recursive: code that holds it must not call a function here that takes it, which is why the
// helpers below expect it held.
std::mutex pulsar_ttab_lock;
pulsar_ttab_ent_t first_ttab[kThreadTableBlock];
pulsar_ttab_ent_t* pulsar_ttab = nullptr;         // used, newest first
pulsar_ttab_ent_t* pulsar_ttab_unused = nullptr;  // free
// Changed under the lock, but atomic so that pulsar_ttab_get_tab_size can read it without.
std::atomic<int> pulsar_ttab_size{0};

constexpr const char* kNames[18] = {"MAIN",     "HEARTBEAT", "PRINT",    "SIGNAL",  "CSOCK_S", "CSOCK_R",
                                    "ACCEPT",   "RSOCK_S",   "RSOCK_R",  "RS232_S", "RS232_R", "TMSCSI_S",
                                    "TMSCSI_R", "QVDSK_S",   "QVDSK_R",  "OTHER",   "UNUSED",  "UNKNOWN"};

// Puts a whole block in front of the free list; its last entry links to what was free before, and
// entry 0 is handed out first.
void chain_block(pulsar_ttab_ent_t* block) {
  for (int i = 0; i < kThreadTableBlock; ++i) {
    block[i] = pulsar_ttab_ent_t{};
    block[i].next = i + 1 < kThreadTableBlock ? &block[i + 1] : pulsar_ttab_unused;
  }
  pulsar_ttab_unused = block;
}

// The entry of tid and its predecessor in the used list; lock held.
pulsar_ttab_ent_t* pulsar_ttab_find(pthread_t tid, pulsar_ttab_ent_t** parent) {
  pulsar_ttab_ent_t* prev = nullptr;
  for (pulsar_ttab_ent_t* e = pulsar_ttab; e != nullptr; prev = e, e = e->next)
    if (pthread_equal(e->tid, tid)) {
      // The predecessor is null for the head of the list as well as for a miss, so only the return
      // value tells the two apart.
      if (parent) *parent = prev;
      return e;
    }
  if (parent) *parent = nullptr;
  return nullptr;
}

// Lock held. Pointers, thread ids and sizes are printed whole (%p, %lu, %zu): they
// are 64 bits wide here, and 32-bit forms (%08X, %d) would show half of each.
void dump_locked() {
  ccst_printf("pulsar_ttab_dump", "pulsar_ttab_size=%d pulsar_ttab=%p pulsar_ttab_unused=%p\n",
              pulsar_ttab_size.load(), static_cast<void*>(pulsar_ttab), static_cast<void*>(pulsar_ttab_unused));
  for (pulsar_ttab_ent_t* e = pulsar_ttab; e != nullptr; e = e->next)
    ccst_printf("pulsar_ttab_dump", "  p=%p tid=%lu t_type=%s stk_start=%p stk_size=%zu next=%p\n",
                static_cast<void*>(e), static_cast<unsigned long>(e->tid), pulsar_ttab_get_thread_name(e->thread_type),
                e->stack_start, e->stack_size, static_cast<void*>(e->next));
  for (pulsar_ttab_ent_t* e = pulsar_ttab_unused; e != nullptr; e = e->next)
    ccst_printf("pulsar_ttab_dump", "  Unused p=%p tid=%lu t_type=%s stk_start=%p stk_size=%zu next=%p\n",
                static_cast<void*>(e), static_cast<unsigned long>(e->tid), pulsar_ttab_get_thread_name(e->thread_type),
                e->stack_start, e->stack_size, static_cast<void*>(e->next));
}

}  // namespace

// Forgets all entries, so a thread registered earlier has to be added again.
void pulsar_ttab_init() {
  std::lock_guard<std::mutex> l(pulsar_ttab_lock);
  pulsar_ttab = nullptr;
  pulsar_ttab_unused = nullptr;
  chain_block(first_ttab);
  pulsar_ttab_size = 0;
}

int pulsar_ttab_add(pthread_t tid, int thread_type, void* stack_start, std::size_t stack_size) {
  std::lock_guard<std::mutex> l(pulsar_ttab_lock);
  if (pulsar_ttab_unused == nullptr) {
    // Once a block is chained, its entries are on one list or the other, so both being empty means
    // no block yet. The static block is thus not chained a second time.
    if (pulsar_ttab == nullptr && pulsar_ttab_size == 0) {
      // Used before pulsar_ttab_init (tests, early threads): the static block first.
      chain_block(first_ttab);
    } else {
      auto* block = static_cast<pulsar_ttab_ent_t*>(std::calloc(kThreadTableBlock, sizeof(pulsar_ttab_ent_t)));
      // The table is unchanged here, and the failure shows only in the return value.
      if (block == nullptr) return -1;
      chain_block(block);
    }
  }
  pulsar_ttab_ent_t* e = pulsar_ttab_unused;
  pulsar_ttab_unused = e->next;
  // The thread id is not looked up first: adding it twice makes two entries. Lookups then find the
  // newer one, and deleting that uncovers the older.
  e->tid = tid;
  e->thread_type = thread_type;
  e->stack_start = stack_start;
  e->stack_size = stack_size;
  e->next = pulsar_ttab;
  pulsar_ttab = e;
  ++pulsar_ttab_size;
  return 0;
}

int pulsar_ttab_del(pthread_t tid, int non_exist_is_error) {
  std::lock_guard<std::mutex> l(pulsar_ttab_lock);
  pulsar_ttab_ent_t* parent = nullptr;
  pulsar_ttab_ent_t* e = pulsar_ttab_find(tid, &parent);
  if (e == nullptr) {
    // A caller that cannot know whether the thread was registered passes 0 and gets a quiet
    // success.
    if (!non_exist_is_error) return 0;
    // The id is masked to 31 bits to fit a non-negative int: 0x1F0000010 is reported as
    // 0x70000010. The dump that follows prints the ids in the table whole.
    print_error("pulsar_ttab_del", 252, pulsar_log_ctx().progname.c_str(), log_current_offset(), __FILE__,
                __LINE__, static_cast<int>(static_cast<unsigned long>(tid) & 0x7FFFFFFF), 0);
    // pulsar_ttab_dump would wait for the lock already held here.
    dump_locked();
    return -1;
  }
  (parent ? parent->next : pulsar_ttab) = e->next;
  *e = pulsar_ttab_ent_t{};
  // Set only after the entry was cleared, since clearing wipes next as well; the used list took
  // over the old link before that.
  e->next = pulsar_ttab_unused;
  pulsar_ttab_unused = e;
  --pulsar_ttab_size;
  return 0;
}

int pulsar_ttab_get_info(pthread_t tid, int* type, void** stack_start, std::size_t* stack_size) {
  std::lock_guard<std::mutex> l(pulsar_ttab_lock);
  pulsar_ttab_ent_t* e = pulsar_ttab_find(tid, nullptr);
  // On a miss only type is written; the stack outputs keep what the caller had in them.
  if (e == nullptr) {
    if (type) *type = -1;
    return -1;
  }
  if (type) *type = e->thread_type;
  if (stack_start) *stack_start = e->stack_start;
  if (stack_size) *stack_size = e->stack_size;
  return 0;
}

// Types outside the table give "UNKNOWN", including the -1 that pulsar_ttab_get_info stores for an
// unregistered thread.
const char* pulsar_ttab_get_thread_name(int type) { return type >= 0 && type < 18 ? kNames[type] : kNames[17]; }

int pulsar_ttab_get_tab_size() { return pulsar_ttab_size.load(std::memory_order_relaxed); }

// On entry *num is the capacity of the caller's arrays, or negative to have arrays made here; on
// success it becomes the number of entries. Null arrays are skipped and reach fn as null.
int pulsar_ttab_for_all_call(int* num, pthread_t* tids, int* types, void** starts, std::size_t* sizes,
                             int call_unlocked, pulsar_ttab_fn fn) {
  std::unique_lock<std::mutex> l(pulsar_ttab_lock);
  const int size = pulsar_ttab_size.load();
  std::vector<pthread_t> own_tids;
  std::vector<int> own_types;
  std::vector<void*> own_starts;
  std::vector<std::size_t> own_sizes;
  // Nothing is copied when the arrays are too short: room for 4 with 6 threads registered gives -1
  // in both *num and the result.
  if (*num >= 0 && *num < size) {
    *num = -1;
    return -1;
  }
  // Here a non-null pointer only says that the column is wanted; the caller's array is not
  // written. The local vectors live until fn has returned.
  if (*num < 0 && size > 0) {
    // Arrays of our own for what was asked.
    if (tids) tids = (own_tids.resize(static_cast<std::size_t>(size)), own_tids.data());
    if (types) types = (own_types.resize(static_cast<std::size_t>(size)), own_types.data());
    if (starts) starts = (own_starts.resize(static_cast<std::size_t>(size)), own_starts.data());
    if (sizes) sizes = (own_sizes.resize(static_cast<std::size_t>(size)), own_sizes.data());
  } else if (size == 0) {
    tids = nullptr;
    types = nullptr;
    starts = nullptr;
    sizes = nullptr;
  }
  int i = 0;
  for (pulsar_ttab_ent_t* e = pulsar_ttab; e != nullptr && i < size; e = e->next, ++i) {
    if (tids) tids[i] = e->tid;
    if (types) types[i] = e->thread_type;
    if (starts) starts[i] = e->stack_start;
    if (sizes) sizes[i] = e->stack_size;
  }
  *num = size;
  // The arrays and *num are already filled, so a caller that wants just the copy passes a null fn
  // and looks at *num, not at the result.
  if (fn == nullptr) return -1;
  // If the lock is kept, fn must not call back into functions that take it. If it is released,
  // threads may come and go while fn works on the copy.
  if (call_unlocked) l.unlock();
  return fn(size, tids, types, starts, sizes);
}

int pulsar_ttab_for_all(pulsar_ttab_fn fn) {
  std::vector<pthread_t> tids;
  std::vector<int> types;
  std::vector<void*> starts;
  std::vector<std::size_t> sizes;
  {
    // The lock is held only for the copying, so fn may use the table itself, but it can meet
    // threads that have since ended.
    std::lock_guard<std::mutex> l(pulsar_ttab_lock);
    for (pulsar_ttab_ent_t* e = pulsar_ttab; e != nullptr; e = e->next) {
      tids.push_back(e->tid);
      types.push_back(e->thread_type);
      starts.push_back(e->stack_start);
      sizes.push_back(e->stack_size);
    }
  }
  // An empty table also gives -1, the same value a callback such as pulsar_sched_setprio_thread
  // returns for one failure.
  if (tids.empty() || fn == nullptr) return -1;
  return fn(static_cast<int>(tids.size()), tids.data(), types.data(), starts.data(), sizes.data());
}

void pulsar_ttab_dump() {
  std::lock_guard<std::mutex> l(pulsar_ttab_lock);
  dump_locked();
}
