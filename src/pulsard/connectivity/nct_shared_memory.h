// The node connectivity table's routes in System V shared memory, for the other
// processes of the node, and a reader for those processes.
//
// Three objects, keyed with ftok on the daemon's client socket path:
//   'g' segment 1, 12 bytes: memory_configuration_data (route_sequence.h)
//   'h' segment 2, 106548 bytes: route_sequence[2049] by destination node number
//   'i' a set of two semaphores: 0 starts at 1, 1 at 0
// The segments are readable by every process of the node (0644). The semaphore set
// is 0644 too, not writable by others: waiting for a semaphore to be zero needs only
// read permission, so any reader can tell whether a publication is in progress, but
// only root may raise semaphore 0, which holds every publication back (an
// unprivileged process could otherwise keep the daemon from publishing at all).
// Leftovers of an earlier daemon under the same keys are removed and created anew.
//
// Publication (writer, the daemon's main thread): take semaphore 0 and raise
// semaphore 1 in one operation, wait until semaphore 0 is 0 (readers gone), write
// both segments, give both back. Root readers raise semaphore 0 (only while
// semaphore 1 is 0, in the same operation) for the time they read, with SEM_UNDO so
// that a reader that dies gives it back; other readers wait for semaphore 1 to be 0,
// read, and read again when a publication began meanwhile or the sequence number
// moved. Every wait is bounded: a publication that cannot get through in time is
// given up, so a stuck reader never holds the daemon's main thread (which would stop
// its heartbeats and protocol); the table tries it again, without waiting, at every
// pass of the main loop until it gets through (hb_nct.h).
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pulsard/connectivity/route_publisher.h"
#include "pulsard/connectivity/route_sequence.h"

inline constexpr int kNctSegmentMode = 0644;
inline constexpr int kNctSemaphoreMode = 0644;

// Which step of set-up failed (each ends the daemon, exit code 8, after its message).
enum class NctShmSetupError {
  kNone,
  kKey1,    // 2523-018 with 1
  kKey2,    // 2523-018 with 2
  kSemKey,  // 2523-019
  kGet1,    // 2523-020 with 1
  kGet2,    // 2523-020 with 2
  kAttach1, // 2523-021 with 1
  kAttach2, // 2523-021 with 2
  kSemGet,  // 2523-022
  kSemInit, // 2523-023
};

struct NctShmSetup {
  NctShmSetupError error = NctShmSetupError::kNone;
  int err_no = 0;
  key_t key = -1;          // the key of the failing object (-1 for a key failure)
  int shm_id = -1;         // the segment that could not be attached
  std::size_t size = 0;    // the size of the failing segment
  // The keys made so far (-1 when not made), kept whether or not set-up succeeded.
  key_t key1 = -1, key2 = -1, sem_key = -1;
};

// What the daemon reports for a failed set-up before it exits with code 8: the
// error-log template, the catalog message number and its text (without the
// "program[offset]: " prefix; "%s" stands for the entry's first-failure id).
struct NctShmFailure {
  const char* template_name;
  int catalog;
  std::string text;
};
NctShmFailure describe_nct_shm_failure(const NctShmSetup& setup);

class NctSharedMemory final : public RoutePublisher {
 public:
  // Creates the three objects for socket_path (which must exist for ftok); null with
  // setup telling what failed. publish_wait bounds each wait of a publication.
  static std::unique_ptr<NctSharedMemory> create(const std::string& socket_path, int number_of_adapters,
                                                 NctShmSetup& setup, timeval publish_wait = {2, 0});
  // Detaches and removes both segments and the semaphore set.
  ~NctSharedMemory() override;
  NctSharedMemory(const NctSharedMemory&) = delete;
  NctSharedMemory& operator=(const NctSharedMemory&) = delete;

  bool publish(std::uint32_t sequence_number, const route_sequence* routes, bool patient = true) override;
  void keep_warm() override;

  key_t key1() const { return key1_; }
  key_t key2() const { return key2_; }
  key_t sem_key() const { return sem_key_; }
  // The attached segments (for memory pinning).
  void* segment1() const { return seg1_; }
  void* segment2() const { return seg2_; }
  // Publications given up because the readers did not let go in time.
  unsigned long publications_given_up() const { return given_up_; }

 private:
  NctSharedMemory() = default;

  key_t key1_ = -1, key2_ = -1, sem_key_ = -1;
  int shm_id_[2] = {-1, -1};
  int sem_id_ = -1;
  std::uint8_t* seg1_ = nullptr;
  std::uint8_t* seg2_ = nullptr;
  int number_of_adapters_ = 0;
  timeval wait_{2, 0};
  unsigned long given_up_ = 0;
};

// A consistent copy of the published routes, read by another process.
struct NctSnapshot {
  memory_configuration_data config{};
  std::vector<route_sequence> routes;  // 2049 entries by node number
};

// Opens the daemon's objects for socket_path and reads one snapshot, waiting at
// most wait for a publication in progress; false (errno set) when the objects do not
// exist, may not be read, or the wait ran out. Works for root and for other users.
bool read_nct_snapshot(const std::string& socket_path, NctSnapshot& out, timeval wait = {2, 0});
