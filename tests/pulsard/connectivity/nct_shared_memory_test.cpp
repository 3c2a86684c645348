// Guards the route table that the daemon publishes in System V shared memory: the
// segments are readable by every user (0644) and the semaphore set may be altered
// by root only (0644: a user can see a publication in progress but not hold one
// off), a user who is not root reads a consistent copy all the same, the layout is
// byte-exact (12-byte configuration record, 2049 route records of 52 bytes, host
// order), a reader gets a consistent copy, a reader that never lets go cannot hold
// the publishing thread beyond its bound, and everything is removed at the end.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pulsard/connectivity/hb_nct.h"
#include "pulsard/connectivity/nct_shared_memory.h"
#include "hb_common/types/adapter_id.h"
#include "hb_common/util/byte_order.h"

namespace {

class SocketPath {
 public:
  SocketPath() {
    char tmpl[] = "/tmp/nctshm.XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "";
    path_ = dir_ + "/server_socket";
    FILE* f = std::fopen(path_.c_str(), "w");
    if (f != nullptr) std::fclose(f);
  }
  ~SocketPath() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

std::vector<route_sequence> sample_routes() {
  std::vector<route_sequence> routes(kRouteTableEntries);
  std::memset(routes.data(), 0, routes.size() * sizeof(route_sequence));
  routes[1] = route_sequence{5, 1, 0, {{kLoopbackRouteAddress}}};
  routes[2] = route_sequence{5, 2, 1, {{0x0201010A, 0x0302020A}}};
  routes[2048] = route_sequence{5, 1, 0, {{0x0404040A}}};
  return routes;
}

TEST(NctSharedMemory, ObjectsAreReadableByAllAndTheLayoutIsByteExact) {
  SocketPath sp;
  NctShmSetup setup;
  auto shm = NctSharedMemory::create(sp.path(), 3, setup);
  ASSERT_NE(shm, nullptr) << "shared memory set-up failed at step " << static_cast<int>(setup.error) << " errno "
                          << setup.err_no;
  shmid_ds ds{};
  ASSERT_EQ(shmctl(shmget(shm->key1(), 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u) << "segment 1 is not readable by all, or writable by others";
  EXPECT_EQ(ds.shm_segsz, 12u);
  ASSERT_EQ(shmctl(shmget(shm->key2(), 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u) << "the route table is not readable by all, or writable by others";
  EXPECT_EQ(ds.shm_segsz, 106548u);
  semid_ds sds{};
  ASSERT_EQ(semctl(semget(shm->sem_key(), 0, 0), 0, IPC_STAT, &sds), 0);
  EXPECT_EQ(sds.sem_perm.mode & 0777, 0644u) << "anyone may block the daemon through its semaphores";
  EXPECT_EQ(sds.sem_nsems, 2u);
  EXPECT_EQ(semctl(semget(shm->sem_key(), 0, 0), 0, GETVAL), 1);
  EXPECT_EQ(semctl(semget(shm->sem_key(), 0, 0), 1, GETVAL), 0);

  const auto routes = sample_routes();
  ASSERT_TRUE(shm->publish(7, routes.data()));
  const auto* s1 = static_cast<const std::uint8_t*>(shm->segment1());
  const auto* s2 = static_cast<const std::uint8_t*>(shm->segment2());
  EXPECT_EQ(load_u32(s1, kHostOrder), 7u);
  EXPECT_EQ(load_u32(s1 + 4, kHostOrder), 2049u);
  EXPECT_EQ(load_u32(s1 + 8, kHostOrder), 3u);
  const std::uint8_t* r2 = s2 + 2 * 52;
  EXPECT_EQ(load_u32(r2, kHostOrder), 5u) << "sequence number not at byte 0 of the record";
  EXPECT_EQ(load_u16(r2 + 4, kHostOrder), 2u) << "length not at byte 4";
  EXPECT_EQ(load_u16(r2 + 6, kHostOrder), 1u) << "nonip not at byte 6";
  const std::uint8_t first_hop[4] = {0x0A, 0x01, 0x01, 0x02};  // 10.1.1.2 as the daemon holds it
  EXPECT_EQ(std::memcmp(r2 + 8, first_hop, 4), 0) << "the first hop is not the address in network order at byte 8";
  EXPECT_EQ(load_u32(r2 + 12, kHostOrder), 0x0302020Au);
  EXPECT_EQ(load_u32(s2 + 1 * 52 + 8, kHostOrder), kLoopbackRouteAddress) << "own route is not 0x7F000001";
  EXPECT_EQ(load_u32(s2 + 2048 * 52, kHostOrder), 5u) << "the record of node 2048 is not the last one";
  EXPECT_EQ(load_u32(s2 + 3 * 52, kHostOrder), 0u);

  NctSnapshot snap;
  ASSERT_TRUE(read_nct_snapshot(sp.path(), snap)) << "a reader could not read the published table";
  EXPECT_EQ(snap.config.sequence_number, 7u);
  EXPECT_EQ(snap.routes[2].length, 2);
  EXPECT_EQ(snap.routes[2].ip_option.address[1], 0x0302020Au);

  const key_t k1 = shm->key1(), k2 = shm->key2(), ks = shm->sem_key();
  shm.reset();
  EXPECT_LT(shmget(k1, 0, 0), 0) << "segment 1 left behind";
  EXPECT_LT(shmget(k2, 0, 0), 0) << "segment 2 left behind";
  EXPECT_LT(semget(ks, 0, 0), 0) << "semaphore set left behind";
}

// A reader that is not root: it may not hold the publisher off, and it reads the
// published table all the same.
TEST(NctSharedMemory, AUserWhoIsNotRootReadsTheTableButCannotHoldThePublisher) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  SocketPath sp;
  // The reader must find the socket path to make the keys.
  ASSERT_EQ(chmod(sp.path().substr(0, sp.path().rfind('/')).c_str(), 0755), 0);
  NctShmSetup setup;
  auto shm = NctSharedMemory::create(sp.path(), 2, setup);
  ASSERT_NE(shm, nullptr);
  const auto routes = sample_routes();
  ASSERT_TRUE(shm->publish(9, routes.data()));
  const int sem = semget(shm->sem_key(), 0, 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    sembuf hold = {0, 1, 0};
    if (semop(sem, &hold, 1) == 0) _exit(11);  // it could hold the publisher off
    NctSnapshot snap;
    if (!read_nct_snapshot(sp.path(), snap)) _exit(12);
    if (snap.config.sequence_number != 9 || snap.config.number_of_adapters != 2) _exit(13);
    if (snap.routes[2].length != 2 || snap.routes[2].ip_option.address[1] != 0x0302020Au) _exit(14);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  EXPECT_NE(code, 11) << "a user who is not root could raise the readers' semaphore";
  EXPECT_NE(code, 12) << "a user who is not root could not read the published table";
  EXPECT_EQ(code, 0) << "the reader saw another table (exit " << code << ")";
}

TEST(NctSharedMemory, AStuckReaderCannotHoldThePublisherBeyondItsBound) {
  SocketPath sp;
  NctShmSetup setup;
  auto shm = NctSharedMemory::create(sp.path(), 1, setup, timeval{0, 300000});
  ASSERT_NE(shm, nullptr);
  const int sem = semget(shm->sem_key(), 0, 0);
  // A reader that entered and never leaves (no undo: as if it were wedged).
  sembuf enter = {0, 1, 0};
  ASSERT_EQ(semop(sem, &enter, 1), 0);
  const auto routes = sample_routes();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(shm->publish(3, routes.data())) << "published while a reader was inside";
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 2.0) << "the publisher waited " << took << " s for a stuck reader";
  EXPECT_EQ(shm->publications_given_up(), 1u);
  EXPECT_EQ(semctl(sem, 1, GETVAL), 0) << "a given-up publication left readers locked out";
  sembuf leave = {0, -1, 0};
  ASSERT_EQ(semop(sem, &leave, 1), 0);
  EXPECT_TRUE(shm->publish(4, routes.data())) << "publication did not resume once the reader left";
  NctSnapshot snap;
  ASSERT_TRUE(read_nct_snapshot(sp.path(), snap));
  EXPECT_EQ(snap.config.sequence_number, 4u);
}

// A publication a reader held back is said once and made, without waiting, as
// soon as the reader lets go, though the table does not change again: the other
// processes would otherwise read the routes of before until it did.
TEST(NctSharedMemory, APublicationAReaderHeldBackIsMadeOnceTheReaderLeaves) {
  SocketPath sp;
  NctShmSetup setup;
  auto shm = NctSharedMemory::create(sp.path(), 1, setup, timeval{0, 300000});
  ASSERT_NE(shm, nullptr);
  node_bitmap nodes;
  clear_bitmap(nodes);
  add_node_to_bitmap(1, nodes);
  add_node_to_bitmap(2, nodes);
  std::vector<std::string> lines;
  Hb_nct nct(nodes, 1, 1, [](int n, int) { return static_cast<std::uint32_t>(0x0001010A | (n << 24)); }, shm.get(),
             [&](int, const std::string& text) { lines.push_back(text); });
  const int sem = semget(shm->sem_key(), 0, 0);
  sembuf enter = {0, 1, 0};
  ASSERT_EQ(semop(sem, &enter, 1), 0);
  nct.start_update();
  nct.end_update();
  EXPECT_FALSE(nct.last_publication_ok());
  auto said = [&](const char* what) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(what) != std::string::npos;
    return n;
  };
  EXPECT_EQ(said("not published"), 1) << "a publication given up was not said";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) nct.publish_again();  // passes of the main loop while the reader stays
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 0.2) << "retries waited " << took << " s for the reader";
  EXPECT_EQ(said("not published"), 1) << "every retry was said again";
  sembuf leave = {0, -1, 0};
  ASSERT_EQ(semop(sem, &leave, 1), 0);
  nct.publish_again();
  EXPECT_TRUE(nct.last_publication_ok());
  NctSnapshot snap;
  ASSERT_TRUE(read_nct_snapshot(sp.path(), snap));
  std::uint32_t sn = 0;
  nct.get_sequence_number(sn);
  EXPECT_EQ(snap.config.sequence_number, sn) << "the held-back routes were never published";
  EXPECT_EQ(said("published."), 1);
}

TEST(NctSharedMemory, LeftoversOfAnEarlierDaemonAreReplaced) {
  SocketPath sp;
  const key_t k2 = ftok(sp.path().c_str(), 'h');
  const int old = shmget(k2, 100, IPC_CREAT | 0600);
  ASSERT_GE(old, 0);
  NctShmSetup setup;
  auto shm = NctSharedMemory::create(sp.path(), 1, setup);
  ASSERT_NE(shm, nullptr) << "a leftover segment stopped the set-up";
  shmid_ds ds{};
  ASSERT_EQ(shmctl(shmget(k2, 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, 106548u);
}

TEST(NctSharedMemory, AMissingSocketPathIsReportedAsAKeyFailure) {
  NctShmSetup setup;
  auto shm = NctSharedMemory::create("/nonexistent/dir/server_socket", 1, setup);
  EXPECT_EQ(shm, nullptr);
  EXPECT_EQ(setup.error, NctShmSetupError::kKey1);
}

}  // namespace
