/*
 * Keeps child records in a hash set keyed by pid; the set handles them as void pointers and calls
 * back the free functions here to hash and compare them. Locate and Delete look a record up by
 * passing the address of a pid as the key. Both move the same cursor that iteration uses, so a
 * walk goes from InitIteration through IterateNext until null, with no lookup in between.
 */
#include "peergrpd/runtime/sig_children_set.h"

#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/sig_children.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
// Comparing instead of subtracting keeps the sign right even where the difference would overflow.
int compareValues(pid_t a, pid_t b) { return a == b ? 0 : (a > b ? 1 : -1); }
}  // namespace

int comparePids(void* child1, void* child2) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "comparePids( void *_child1, void *_child2)");
  pid_t p1 = static_cast<TSigChildren*>(child1)->GetPid();
  pid_t p2 = static_cast<TSigChildren*>(child2)->GetPid();
  GS_TRACE(TRACE_DEBUG3) << "TSigChildren pid 1 [" << static_cast<long>(p1) << "] pid 2 ["
                         << static_cast<long>(p2) << "]" << endl;
  return compareValues(p1, p2);
}

// The key is an address inside the record, not a copy. A record must therefore keep its pid while
// it is in the set, and leave the set before its memory goes.
void* getPidKey(void* child) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "getPidKey( void *_child)");
  auto* c = static_cast<TSigChildren*>(child);
  const pid_t* key = c->GetPidAddr();
  GS_TRACE(TRACE_DEBUG3) << "TSigChildren pid key is [" << static_cast<long>(*key) << "] at addr ["
                         << static_cast<const void*>(key) << "]" << endl;
  return const_cast<pid_t*>(key);
}

int comparePidKeys(const void* key1, const void* key2) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "comparePidKeys (const void *key1, const void *key2)");
  pid_t p1 = *static_cast<const pid_t*>(key1);
  pid_t p2 = *static_cast<const pid_t*>(key2);
  GS_TRACE(TRACE_DEBUG3) << "TSigChildren keys are [" << static_cast<long>(p1) << "] and ["
                         << static_cast<long>(p2) << "]" << endl;
  return compareValues(p1, p2);
}

// Maps a pid to a bucket in 0..n-1, where n must be positive. With n = 100, pid 1234 gives 34; a
// pid of -7 leaves remainder -7, which becomes 93.
unsigned int pidKeyHash(const void* key, int n) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "pidKeyHash (const void *groupKey, int n)");
  pid_t pid = *static_cast<const pid_t*>(key);
  // Pids are not negative; the remainder keeps a stray one inside the table.
  int r = static_cast<int>(pid % n);
  if (r < 0) r += n;
  GS_TRACE(TRACE_DEBUG3) << "TSigChildren hashing value is [" << r << "] based on key ["
                         << static_cast<long>(pid) << "]" << endl;
  return static_cast<unsigned int>(r);
}

// The cursor is built from the container's address, so the container must stay declared before it.
SigChildrenSet::SigChildrenSet(int buckets)
    : hashKeySetContainer(comparePids, pidKeyHash, getPidKey, comparePidKeys, buckets),
      hashKeySetCursor(&hashKeySetContainer),
      hashValue(buckets) {}

SigChildrenSet::~SigChildrenSet() {
  GS_TRACE(TRACE_FYI) << "SigChildrenSet object is being deleted!  Never thought I'd see the day."
                      << endl;
}

bool SigChildrenSet::Add(TSigChildren* child) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigChildrenSet::Add(pid_t _pid)");
  return hashKeySetContainer.insert(child);
}

bool SigChildrenSet::Delete(TSigChildren* child) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigChildrenSet::Delete(TSigChildren *_child)");
  return Delete(child->GetPid());
}

bool SigChildrenSet::Delete(pid_t pid) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigChildrenSet::Delete(const pid_t _pid)");
  // The lookup leaves the cursor on the match, and the removal then acts on that position. The
  // record itself is not deleted here.
  if (hashKeySetContainer.locateElement(&pid, hashKeySetCursor))
    return hashKeySetContainer.deleteElementAt(hashKeySetCursor);
  GS_TRACE(TRACE_FYI) << "TSigChildren instance with pid [" << static_cast<long>(pid)
                      << "] not found." << endl;
  return false;
}

TSigChildren* SigChildrenSet::Locate(pid_t pid) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigChildrenSet::Locate(const pid_t _pid)");
  if (!hashKeySetContainer.locateElement(&pid, hashKeySetCursor)) return nullptr;
  auto* sigChild = static_cast<TSigChildren*>(hashKeySetContainer.elementAt(hashKeySetCursor));
  // A match was found, so a null element would mean the set is inconsistent.
  if (nullptr == sigChild)
    ha_assert("NULL != _sigChild", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  return sigChild;
}

TSigChildren* SigChildrenSet::InitIteration() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigChildrenSet::InitIteration");
  if (hashKeySetContainer.numberOfElements() == 0) return nullptr;
  if (!hashKeySetCursor.setToFirst()) return nullptr;
  return static_cast<TSigChildren*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

TSigChildren* SigChildrenSet::IterateNext() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigChildrenSet::IterateNext");
  // Null ends the walk, whether the set has become empty, the cursor has lost its place or no
  // element follows.
  if (hashKeySetContainer.numberOfElements() == 0 || !hashKeySetCursor.isValid()) return nullptr;
  if (!hashKeySetCursor.setToNext()) return nullptr;
  return static_cast<TSigChildren*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

// Nothing is held during a walk, so stopping early without this call leaves nothing behind.
void SigChildrenSet::EndIteration() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigChildrenSet::EndIteration( void)");
}
