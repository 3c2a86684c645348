/*
 * Builds the System V objects that carry the route table to other processes, writes new tables
 * into them, and copies a table out again in a reading process. create fills both segments before
 * it makes the semaphore set, and sends each failure through one helper while the half-built
 * object cleans up in its destructor. publish and read_nct_snapshot meet in the two semaphores: at
 * rest semaphore 0 holds one plus the number of readers inside, and semaphore 1 is raised while a
 * publication runs. Both sides derive the keys from the same socket path, which is how they find
 * the same objects.
 */
#include "pulsard/connectivity/nct_shared_memory.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

namespace {

// Microseconds become nanoseconds: {2, 500000} gives 2 s and 500000000 ns. semtimedop takes the
// result as a span from the call, not as a clock time.
timespec to_timespec(const timeval& t) {
  return timespec{t.tv_sec, static_cast<long>(t.tv_usec) * 1000};
}

// shmget with the removal of a leftover under the same key and one more try.
int create_segment(key_t key, std::size_t size, int& err) {
  int id = shmget(key, size, IPC_CREAT | IPC_EXCL | kNctSegmentMode);
  if (id < 0 && errno == EEXIST) {
    // Size 0 without flags finds the leftover whatever its size was. Without the removal the
    // second exclusive create would meet EEXIST again.
    const int old = shmget(key, 0, 0);
    if (old >= 0) shmctl(old, IPC_RMID, nullptr);
    id = shmget(key, size, IPC_CREAT | IPC_EXCL | kNctSegmentMode);
  }
  err = id < 0 ? errno : 0;
  return id;
}

int create_semaphores(key_t key, int& err) {
  int id = semget(key, 2, IPC_CREAT | IPC_EXCL | kNctSemaphoreMode);
  if (id < 0 && errno == EEXIST) {
    // A count of 0 matches a leftover set of any length; processes still sleeping on it wake with
    // an error when it is removed.
    const int old = semget(key, 0, 0);
    if (old >= 0) semctl(old, 0, IPC_RMID);
    id = semget(key, 2, IPC_CREAT | IPC_EXCL | kNctSemaphoreMode);
  }
  err = id < 0 ? errno : 0;
  return id;
}

}  // namespace

std::unique_ptr<NctSharedMemory> NctSharedMemory::create(const std::string& socket_path, int number_of_adapters,
                                                         NctShmSetup& setup, timeval publish_wait) {
  std::unique_ptr<NctSharedMemory> m(new NctSharedMemory());
  m->number_of_adapters_ = number_of_adapters;
  m->wait_ = publish_wait;
  setup = NctShmSetup{};
  // err comes in by value, so errno is read before the destructor's own system calls can change
  // it.
  auto fail = [&](NctShmSetupError e, int err, key_t key, int shm_id = -1,
                  std::size_t size = 0) -> std::unique_ptr<NctSharedMemory> {
    setup.error = e;
    setup.err_no = err;
    setup.key = key;
    setup.shm_id = shm_id;
    setup.size = size;
    return nullptr;  // the destructor removes what was made
  };
  m->key1_ = setup.key1 = ftok(socket_path.c_str(), 'g');
  if (m->key1_ == -1) return fail(NctShmSetupError::kKey1, errno, -1);
  m->key2_ = setup.key2 = ftok(socket_path.c_str(), 'h');
  if (m->key2_ == -1) return fail(NctShmSetupError::kKey2, errno, -1);
  m->sem_key_ = setup.sem_key = ftok(socket_path.c_str(), 'i');
  if (m->sem_key_ == -1) return fail(NctShmSetupError::kSemKey, errno, -1);
  int err = 0;
  if ((m->shm_id_[0] = create_segment(m->key1_, kMemoryConfigurationSize, err)) < 0)
    return fail(NctShmSetupError::kGet1, err, m->key1_, -1, kMemoryConfigurationSize);
  void* a = shmat(m->shm_id_[0], nullptr, 0);
  if (a == reinterpret_cast<void*>(-1))
    return fail(NctShmSetupError::kAttach1, errno, m->key1_, m->shm_id_[0], kMemoryConfigurationSize);
  m->seg1_ = static_cast<std::uint8_t*>(a);
  encode_memory_configuration(m->seg1_, memory_configuration_data{0, kRouteTableEntries,
                                                                  static_cast<std::uint32_t>(number_of_adapters)});
  if ((m->shm_id_[1] = create_segment(m->key2_, kRouteTableSize, err)) < 0)
    return fail(NctShmSetupError::kGet2, err, m->key2_, -1, kRouteTableSize);
  a = shmat(m->shm_id_[1], nullptr, 0);
  if (a == reinterpret_cast<void*>(-1))
    return fail(NctShmSetupError::kAttach2, errno, m->key2_, m->shm_id_[1], kRouteTableSize);
  m->seg2_ = static_cast<std::uint8_t*>(a);
  std::memset(m->seg2_, 0, kRouteTableSize);
  if ((m->sem_id_ = create_semaphores(m->sem_key_, err)) < 0) return fail(NctShmSetupError::kSemGet, err, m->sem_key_);
  // Semaphore 0 at 1 is the unit that publish takes; left at 0, the first publication would wait
  // until its time ran out.
  if (semctl(m->sem_id_, 0, SETVAL, 1) < 0 || semctl(m->sem_id_, 1, SETVAL, 0) < 0)
    return fail(NctShmSetupError::kSemInit, errno, m->sem_key_);
  setup.error = NctShmSetupError::kNone;
  return m;
}

// Also runs on an object that create gave up half way: ids start at -1 and pointers at null, so
// steps never reached are skipped.
NctSharedMemory::~NctSharedMemory() {
  if (seg1_ != nullptr) shmdt(seg1_);
  if (seg2_ != nullptr) shmdt(seg2_);
  for (int id : shm_id_)
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  if (sem_id_ >= 0) semctl(sem_id_, 0, IPC_RMID);
}

bool NctSharedMemory::publish(std::uint32_t sequence_number, const route_sequence* routes, bool patient) {
  if (sem_id_ < 0 || seg1_ == nullptr || seg2_ == nullptr) return false;
  const timespec wait = to_timespec(wait_);
  const short nowait = patient ? 0 : IPC_NOWAIT;
  // Both changes happen together or not at all. With two readers inside, semaphore 0 goes from 3
  // to 2 and the wait below lasts until both have left; with none it goes from 1 to 0 and that
  // wait ends at once.
  sembuf take[2] = {{0, -1, static_cast<short>(SEM_UNDO | nowait)}, {1, 1, static_cast<short>(SEM_UNDO | nowait)}};
  if (semtimedop(sem_id_, take, 2, &wait) < 0) {
    ++given_up_;
    return false;
  }
  sembuf give[2] = {{0, 1, SEM_UNDO}, {1, -1, SEM_UNDO}};
  sembuf readers_gone = {0, 0, nowait};
  if (semtimedop(sem_id_, &readers_gone, 1, &wait) < 0) {
    // Giving both back here lets readers in again; otherwise semaphore 1 would stay raised and
    // hold them out.
    semop(sem_id_, give, 2);
    ++given_up_;
    return false;
  }
  // The sequence number goes in ahead of the routes, so a reader without a hold that was copying
  // at this moment finds a different number on its second look.
  encode_memory_configuration(seg1_, memory_configuration_data{sequence_number, kRouteTableEntries,
                                                               static_cast<std::uint32_t>(number_of_adapters_)});
  for (std::size_t i = 0; i < kRouteTableEntries; ++i) encode_route_sequence(seg2_ + i * kRouteSequenceSize, routes[i]);
  semop(sem_id_, give, 2);
  return true;
}

void NctSharedMemory::keep_warm() {
  if (sem_id_ < 0) return;
  // A zero operation tests and changes nothing, and IPC_NOWAIT makes it return at once. Semaphore
  // 0 rests at 1, so the call normally fails, and its result is not looked at.
  sembuf touch[2] = {{0, 0, IPC_NOWAIT}, {1, 0, IPC_NOWAIT}};
  semop(sem_id_, touch, 2);
}

NctShmFailure describe_nct_shm_failure(const NctShmSetup& setup) {
  switch (setup.error) {
    case NctShmSetupError::kNone: return {"", 0, ""};
    case NctShmSetupError::kKey1: return {"TS_SHMEMKEY_ER", 19, "2523-018 Could not obtain HB_SHARED_MEM_KEY1. FFDC id [%s].\n"};
    case NctShmSetupError::kKey2: return {"TS_SHMEMKEY_ER", 19, "2523-018 Could not obtain HB_SHARED_MEM_KEY2. FFDC id [%s].\n"};
    case NctShmSetupError::kSemKey: return {"TS_SHMEMKEY_ER", 20, "2523-019 Could not obtain HB_SHARED_SEM_KEY. FFDC id [%s].\n"};
    case NctShmSetupError::kGet1: return {"TS_SHMGET_ER", 21, "2523-020 Could not create shared memory segment 1. FFDC id [%s].\n"};
    case NctShmSetupError::kGet2: return {"TS_SHMGET_ER", 21, "2523-020 Could not create shared memory segment 2. FFDC id [%s].\n"};
    case NctShmSetupError::kAttach1: return {"TS_SHMAT_ER", 22, "2523-021 Could not attach shared memory segment 1. FFDC id [%s].\n"};
    case NctShmSetupError::kAttach2: return {"TS_SHMAT_ER", 22, "2523-021 Could not attach shared memory segment 2. FFDC id [%s].\n"};
    case NctShmSetupError::kSemGet: return {"TS_SEMGET_ER", 23, "2523-022 Could not create semaphore. FFDC id [%s].\n"};
    case NctShmSetupError::kSemInit: return {"TS_SEMGET_ER", 24, "2523-023 Could not initialize semaphore. FFDC id [%s].\n"};
  }
  return {"", 0, ""};
}

// out may already hold a copy that failed the check when false is returned, so its content counts
// only after true.
bool read_nct_snapshot(const std::string& socket_path, NctSnapshot& out, timeval wait) {
  const key_t k1 = ftok(socket_path.c_str(), 'g');
  const key_t k2 = ftok(socket_path.c_str(), 'h');
  const key_t ks = ftok(socket_path.c_str(), 'i');
  if (k1 == -1 || k2 == -1 || ks == -1) return false;
  const int id1 = shmget(k1, 0, 0);
  const int id2 = shmget(k2, 0, 0);
  const int sem = semget(ks, 0, 0);
  if (id1 < 0 || id2 < 0 || sem < 0) return false;
  void* a1 = shmat(id1, nullptr, SHM_RDONLY);
  if (a1 == reinterpret_cast<void*>(-1)) return false;
  void* a2 = shmat(id2, nullptr, SHM_RDONLY);
  if (a2 == reinterpret_cast<void*>(-1)) {
    shmdt(a1);
    return false;
  }
  const timespec ts = to_timespec(wait);
  auto copy_out = [&] {
    decode_memory_configuration(static_cast<const std::uint8_t*>(a1), out.config);
    out.routes.resize(kRouteTableEntries);
    for (std::size_t i = 0; i < kRouteTableEntries; ++i)
      decode_route_sequence(static_cast<const std::uint8_t*>(a2) + i * kRouteSequenceSize, out.routes[i]);
  };
  // The test and the raise are one operation, so no reader can slip in after a publication has
  // raised semaphore 1. Raising needs write permission on the set, hence the EACCES branch.
  sembuf enter[2] = {{1, 0, 0}, {0, 1, SEM_UNDO}};
  bool ok = semtimedop(sem, enter, 2, &ts) == 0;
  if (ok) {
    copy_out();
    sembuf leave = {0, -1, SEM_UNDO};
    semop(sem, &leave, 1);
  } else if (errno == EACCES) {
    // Not allowed to hold the daemon off: read between publications, and again when
    // one began or ended while reading.
    errno = EAGAIN;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
      sembuf idle = {1, 0, 0};
      if (semtimedop(sem, &idle, 1, &ts) != 0) break;
      copy_out();
      memory_configuration_data again{};
      decode_memory_configuration(static_cast<const std::uint8_t*>(a1), again);
      // Both tests are needed: the semaphore shows a publication still running, the number shows
      // one that began and ended during the copy.
      ok = semctl(sem, 1, GETVAL) == 0 && again.sequence_number == out.config.sequence_number;
    }
  }
  // The detach calls may overwrite errno, which the caller reads for the reason of a failure.
  const int saved = errno;
  shmdt(a1);
  shmdt(a2);
  errno = saved;
  return ok;
}
