/*
 * Turns a configured speed into termios settings and applies them to an open tty.
 * apply_link_settings sets up the whole raw line and carries on after a failed step, while
 * set_line_speed changes just the speed of a line already set up and stops at the first failure.
 */
#include "netmon/serial/serial_line_settings.h"

#include <termios.h>

#include <cerrno>
#include <cstdio>

#include "netmon/runtime/nim_log.h"

namespace {

// Any rate other than 9600 and 19200 maps to B38400, so a caller that must refuse odd rates has to
// test them first, as set_line_speed does.
speed_t speed_constant(int rate) {
  switch (rate) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    default:
      return B38400;
  }
}

}  // namespace

bool is_supported_baud_rate(int rate) { return rate == 9600 || rate == 19200 || rate == 38400; }

// "19200 x" gives 19200; "57600" and "x" both give 38400.
int connected_baud_rate_from(const std::string& parameters) {
  int rate = 0;
  if (std::sscanf(parameters.c_str(), " %d", &rate) != 1) return DEFAULT_BAUD_RATE;
  return is_supported_baud_rate(rate) ? rate : DEFAULT_BAUD_RATE;
}

bool apply_link_settings(int fd, const char* device, int rate) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  // Clearing ICANON here is what makes VMIN and VTIME below take effect; clearing ECHO keeps
  // received frames from being sent back.
  t.c_lflag = 0;
  // IGNCR too: a carriage return dropped by the driver would corrupt binary frames.
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | INLCR | ICRNL | IGNCR | IXON | IXOFF);
  // The size bits are a field, so they are cleared before CS8 is set.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_oflag = 0;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 15;
  nim_logf(2, "Setting tty baud rate for %s to %d.\n", device, rate);
  if (cfsetispeed(&t, speed_constant(rate)) != 0) nim_logf(1, "cfsetispeed() call failed -- errno %d.\n", errno);
  if (cfsetospeed(&t, speed_constant(rate)) != 0) nim_logf(1, "cfsetospeed() call failed -- errno %d.\n", errno);
  if (tcsetattr(fd, TCSANOW, &t) != 0) nim_logf(1, "tcsetattr(TCSANOW) failed -- errno %d.\n", errno);
  // Flushed after the new settings are in place, so bytes received at the old speed are not read
  // as frame data.
  if (tcflush(fd, TCIOFLUSH) != 0) nim_logf(1, "tcflush(TCIOFLUSH) failed -- errno %d.\n", errno);
  return true;
}

bool set_line_speed(int fd, const char* device, int rate) {
  nim_logf(2, "set_new_tty_speed(): called with %d.\n", rate);
  if (!is_supported_baud_rate(rate)) return false;
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    nim_logf(1, "tcgetattr() failed -- errno %d.\n", errno);
    return false;
  }
  // This and the next call change only the local struct; a failure before tcsetattr leaves the
  // line as it was.
  if (cfsetispeed(&t, speed_constant(rate)) != 0) {
    nim_logf(1, "cfsetispeed() failed -- errno %d.\n", errno);
    return false;
  }
  if (cfsetospeed(&t, speed_constant(rate)) != 0) {
    nim_logf(1, "cfsetospeed() failed -- errno %d.\n", errno);
    return false;
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    nim_logf(1, "tcsetattr() failed -- errno %d.\n", errno);
    return false;
  }
  nim_logf(2, "Baud rate for %s changed to %d.\n", device, rate);
  return true;
}
