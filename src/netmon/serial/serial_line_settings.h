// Line settings of the serial link's tty and the speeds the module uses.
//
// A link always starts at DEFAULT_BAUD_RATE; the configured speed comes from the
// module parameter. Only 9600, 19200 and 38400 are ever applied. The functions
// touch only the descriptor they are given; any thread that owns it.
#pragma once

#include <string>

inline constexpr int DEFAULT_BAUD_RATE = 38400;
inline constexpr int DAEMON_ROUTING_BAUD_RATE = 38400;

// True for the speeds the module applies.
bool is_supported_baud_rate(int rate);

// The first number of the parameter string (" %d"), DEFAULT_BAUD_RATE when there is
// none or it is not a supported speed.
int connected_baud_rate_from(const std::string& parameters);

// The raw line of a heartbeat link: no local modes, no input translation or flow
// control, 8 bits without parity, receiver on, modem lines ignored, no output
// processing, reads returning after at most 1.5 s (VMIN 0, VTIME 15), rate both
// ways; applied at once, then both directions flushed. Failures after the initial
// tcgetattr are logged only (as the open of the link does). False with errno when
// tcgetattr failed.
bool apply_link_settings(int fd, const char* device, int rate);

// Changes both speeds of the line to rate (only supported rates); logs and returns
// false when a step fails.
bool set_line_speed(int fd, const char* device, int rate);
