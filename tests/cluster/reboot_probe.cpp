// Asks the kernel to restart or halt "the machine", for the harness's
// self-test of its nodes' PID namespaces (not installed):
//
//   cluster_reboot_probe OUTER restart|halt
//
// OUTER is the test's own PID namespace ("pid:[...]"). The probe refuses
// (exit 3) to run in that namespace or in the first one, so that only a node
// of the harness, never this machine, goes down; exit 4 when the kernel
// refused the call.
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "restart") != 0 && std::strcmp(argv[2], "halt") != 0)) {
    std::fprintf(stderr, "usage: cluster_reboot_probe OUTER restart|halt\n");
    return 2;
  }
  char link[64] = {};
  ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  struct stat st {};
  // The kernel's fixed inode number of the first PID namespace.
  if (n <= 0 || stat("/proc/self/ns/pid", &st) != 0 || st.st_ino == 0xEFFFFFFCu || std::string(link) == argv[1]) {
    std::fprintf(stderr, "cluster_reboot_probe: not in a PID namespace of a node (%s): refused\n", link);
    return 3;
  }
  std::printf("pid %d in %s asks for a %s\n", static_cast<int>(getpid()), link, argv[2]);
  std::fflush(stdout);
  reboot(std::strcmp(argv[2], "restart") == 0 ? RB_AUTOBOOT : RB_POWER_OFF);
  std::fprintf(stderr, "cluster_reboot_probe: reboot: %s\n", std::strerror(errno));
  return 4;
}
