#include "hostauth/cache/authsvc_refresh.h"

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstring>

#include "platform/opctl/opctl.h"

namespace hostauth {

namespace {

constexpr std::size_t kHeader = 118;
constexpr std::size_t kRecord = 100;
constexpr std::size_t kReplyBuffer = 4096;
constexpr std::size_t kPidText = 65;  // the record's text field holds the id
// "Ask again" answers are repeated, but not forever: a command must end.
constexpr int kMaxAsks = 50;

}  // namespace

pid_t active_pid_in_status(const unsigned char *reply, std::size_t length) {
  if (reply == nullptr || length <= kHeader)
    return 0;
  if (length > kReplyBuffer)
    length = kReplyBuffer;
  std::size_t count = (length - kHeader) / kRecord;
  for (std::size_t i = 0; i < count; i++) {
    const unsigned char *rec = reply + kHeader + i * kRecord;
    std::int16_t type, status;
    std::memcpy(&type, rec, 2);
    std::memcpy(&status, rec + 2, 2);
    if (type != 17)
      continue;
    if (status != 1)
      return 0;
    long long pid = 0;
    std::size_t k = 0;
    while (k < kPidText && rec[4 + k] == ' ')
      k++;
    std::size_t digits = 0;
    for (; k < kPidText && rec[4 + k] >= '0' && rec[4 + k] <= '9' && digits < 10; k++, digits++)
      pid = pid * 10 + (rec[4 + k] - '0');
    // 0 and 1 are never the daemon; a signal to them would reach other
    // processes (the caller's group, or init).
    if (digits == 0 || pid <= 1 || pid > 0x7fffffffLL)
      return 0;
    return static_cast<pid_t>(pid);
  }
  return 0;
}

}  // namespace hostauth

void sec_authsvc_refresh(void) {
  unsigned char reply[hostauth::kReplyBuffer];
  int rc = 0;
  short length = 0;
  for (int ask = 0; ask < hostauth::kMaxAsks; ask++) {
    std::memset(reply, 0, sizeof(reply));
    length = static_cast<short>(sizeof(reply));
    int cont = 3;
    rc = opctlstat("", "authsvc", 0, &length, reinterpret_cast<statrep *>(reply), &cont);
    if (rc != OPCTL_EAGAIN)
      break;
    timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (rc != 0 || length <= 0)
    return;
  pid_t pid = hostauth::active_pid_in_status(reply, static_cast<std::size_t>(length));
  if (pid > 0)
    kill(pid, SIGHUP);
}
