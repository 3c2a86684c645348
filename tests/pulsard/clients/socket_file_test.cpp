// Guards how the daemon makes its client socket at a well-known path: missing
// directories are made, a directory others can change or reach through a link is
// refused, a stale socket is replaced, while a file that is not a socket and the
// socket of a daemon still running are left alone, and at the end only the daemon's
// own socket is removed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "pulsard/clients/server_socket_file.h"
#include "support/temp_dir.h"

namespace {

using clients_test::TempDir;

int unix_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool is_socket(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Bound {
  int fd = unix_socket();
  ServerSocketFile file;
  SocketFileStep step = SocketFileStep::kNone;
  int err = 0;
  bool ok = false;
  Bound(const std::string& path, mode_t mode = 0666) { ok = file.bind(fd, path, mode, step, err); }
  ~Bound() { ::close(fd); }
};

TEST(ServerSocketFile, MakesMissingDirectoriesAndTheModeAsked) {
  TempDir t;
  std::string path = t.file("soc/pulsar/server_socket");
  Bound b(path, 0666);
  ASSERT_TRUE(b.ok) << "daemon could not make its socket: " << socket_file_step_text(b.step) << " errno " << b.err;
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat(t.file("soc/pulsar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a directory made for the socket is writable by others";
  b.file.remove();
  EXPECT_FALSE(is_socket(path));
}

TEST(ServerSocketFile, RefusesDirectoriesOthersCanChange) {
  TempDir t;
  ASSERT_EQ(::mkdir(t.file("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(t.file("open").c_str(), 0777), 0);
  Bound open_dir(t.file("open/server_socket"));
  EXPECT_FALSE(open_dir.ok) << "socket bound in a world-writable directory";
  EXPECT_EQ(open_dir.step, SocketFileStep::kDirectory);

  ASSERT_EQ(::chmod(t.file("open").c_str(), 01777), 0);
  Bound sticky(t.file("open/server_socket"));
  EXPECT_TRUE(sticky.ok) << "a sticky directory like /tmp was refused";

  ASSERT_EQ(::mkdir(t.file("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(t.file("real").c_str(), t.file("link").c_str()), 0);
  Bound through_link(t.file("link/server_socket"));
  EXPECT_FALSE(through_link.ok) << "socket bound through a link to another directory";
  EXPECT_EQ(through_link.step, SocketFileStep::kDirectory);
}

TEST(ServerSocketFile, ReplacesAStaleSocketButNothingElse) {
  TempDir t;
  std::string path = t.file("server_socket");
  {
    Bound first(path);
    ASSERT_TRUE(first.ok);
  }  // closed without removal: what a crashed daemon leaves
  ASSERT_TRUE(is_socket(path));
  Bound second(path);
  EXPECT_TRUE(second.ok) << "a restarted daemon could not take over the socket of its crashed predecessor";
  second.file.remove();

  std::ofstream(path) << "an administrator's file";
  Bound over_file(path);
  EXPECT_FALSE(over_file.ok) << "a regular file at the socket path was deleted";
  EXPECT_EQ(over_file.step, SocketFileStep::kOccupied);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "an administrator's file");
  ::unlink(path.c_str());

  ASSERT_EQ(::symlink(t.file("elsewhere").c_str(), path.c_str()), 0);
  Bound over_link(path);
  EXPECT_FALSE(over_link.ok) << "a link at the socket path was followed or removed";
}

TEST(ServerSocketFile, LeavesTheSocketOfARunningDaemonAlone) {
  TempDir t;
  std::string path = t.file("server_socket");
  Bound running(path);
  ASSERT_TRUE(running.ok);
  ASSERT_EQ(::listen(running.fd, 4), 0);
  Bound second(path);
  EXPECT_FALSE(second.ok) << "a second daemon took the socket of one that still serves clients";
  EXPECT_EQ(second.step, SocketFileStep::kInUse);

  // A client of the running daemon still reaches it.
  int c = unix_socket();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(c);
}

TEST(ServerSocketFile, RemovesOnlyItsOwnSocket) {
  TempDir t;
  std::string path = t.file("server_socket");
  Bound first(path);
  ASSERT_TRUE(first.ok);
  // Someone replaced the file meanwhile (another daemon after a forced restart).
  ASSERT_EQ(::unlink(path.c_str()), 0);
  Bound other(path);
  ASSERT_TRUE(other.ok);
  first.file.remove();
  EXPECT_TRUE(is_socket(path)) << "the daemon removed a socket that was no longer its own";
  other.file.remove();
  EXPECT_FALSE(is_socket(path));
}

TEST(ServerSocketFile, PathsTooLongAreRefusedNotCut) {
  TempDir t;
  Bound b(t.path() + "/" + std::string(120, 's'));
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.step, SocketFileStep::kPath);
}

}  // namespace
