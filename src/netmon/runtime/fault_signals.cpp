/*
 * Records a fault signal in a one-line file and then holds the process. The handler may interrupt
 * code at any point, even inside malloc or stdio, so the line is built in a stack buffer with a
 * running length and written by direct system calls.
 */
#include "netmon/runtime/fault_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

// Async-signal-safe decimal text; returns the length written into out.
int format_int(char* out, long v) {
  char digits[24];
  int n = 0;
  bool negative = v < 0;
  unsigned long u = negative ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
  // Digits come out lowest first, 305 as 5, 0, 3, and are reversed below; testing after the step
  // gives 0 its one digit.
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  int len = 0;
  if (negative) out[len++] = '-';
  while (n > 0) out[len++] = digits[--n];
  return len;
}

void sig_sync_handler(int sig) {
  char line[96];
  int n = 0;
  const char a[] = "NIM pid ";
  const char b[] = " got signal ";
  std::memcpy(line + n, a, sizeof a - 1);
  n += sizeof a - 1;
  n += format_int(line + n, getpid());
  std::memcpy(line + n, b, sizeof b - 1);
  n += sizeof b - 1;
  n += format_int(line + n, sig);
  line[n++] = '\n';
  int fd = open("NIM_sigal", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t ignored = write(fd, line, static_cast<std::size_t>(n));
    (void)ignored;
    close(fd);
  }
  // A single long sleep would end at the first handled signal; here an interruption costs at most
  // one second.
  for (int i = 0; i < 36000; ++i) sleep(1);
  _exit(128 + sig);
}

}  // namespace

void install_fault_signal_hold() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = sig_sync_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int sig : {SIGILL, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT}) sigaction(sig, &sa, nullptr);
}
