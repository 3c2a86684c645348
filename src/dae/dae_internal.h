// State shared by the parts of the daemon library (not for programs).
#pragma once

#include <sys/types.h>

#include <string>

#include "dae/dae.h"
#include "platform/opctl/opctl.h"

// Per-kind settings, indexed 0 controller, 1 inetd, 2 other.
struct dae_kind_prof {
  int ps_mode = 0, ps_a = 0, ps_b = 0;
  void (*lowps)(int) = nullptr;
  void (*sigchld)(int) = nullptr;
  const char* excl_file = nullptr;
  unsigned char excl_id = 0;
  unsigned char flags = 0;
};

constexpr unsigned char DAE_KF_PSALLOC = 0x01;
constexpr unsigned char DAE_KF_LOWPS = 0x02;
constexpr unsigned char DAE_KF_LOWPS_FLAG = 0x04;
constexpr unsigned char DAE_KF_ZOMBIES = 0x08;
constexpr unsigned char DAE_KF_ZOMBIES_RESTART = 0x10;
constexpr unsigned char DAE_KF_EXCLUSIVE = 0x20;
constexpr unsigned char DAE_KF_KEEP_OPEN = 0x40;

constexpr int DAE_CHAN_SIGNALS = 0;
constexpr int DAE_CHAN_MSQ = 1;
constexpr int DAE_CHAN_SOCK = 2;

struct dae_profile {
  int allowed = 0;
  int channel = DAE_CHAN_SIGNALS;
  int sig_normal = 0, sig_forced = 0;
  void (*sig_normal_cb)(int) = nullptr;
  void (*sig_forced_cb)(int) = nullptr;
  dae_req_sock req{};  // stop_cancel also serves the signal channel
  int restart = 0;
  int msq_key = 0, msq_type = 0;
  int req_fd = -1;
  int* fd_var = nullptr;
  int keep_blocking = 0;
  dae_kind_prof kinds[3];
};

extern dae_profile dae_prof__INTERNAL__;
extern int dae_pid__INTERNAL__;

// The channel after set-up.
struct dae_channel_state {
  int kind = -1;        // DAE_CHAN_*, -1 without a channel
  int fd = -1;          // socket descriptor or queue id
  pid_t controller = 0; // the only process requests are taken from
};
extern dae_channel_state dae_chan__INTERNAL__;

// Error detail (both halves of the library).
void dae_detail_init__INTERNAL__(dae_error_detail* detail, const char* routine);
void dae_detail_error__INTERNAL__(const char* code, const char* file, const char* version, int line);
void dae_detail_errno__INTERNAL__(const char* call, int err, const char* file, const char* version, int line);
bool dae_detail_is_set__INTERNAL__();
#define DAE_FILE_VERSION "1.1"
#define DAE_SET_ERROR(code) dae_detail_error__INTERNAL__(#code, __FILE__, DAE_FILE_VERSION, __LINE__)
#define DAE_SET_ERRNO(call, err) dae_detail_errno__INTERNAL__(call, err, __FILE__, DAE_FILE_VERSION, __LINE__)

// Sets up the controller channel for the controller parent; 0 or 11.
int dae_setup_channel__INTERNAL__(pid_t controller);

// A trace line of the library.
void dae_trace__INTERNAL__(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reply output around one callback.
void dae_output_open__INTERNAL__(int handle, bool with_status);
// What the callback wrote to the error channel: the text kept (at most 136
// characters), and whether it wrote any at all (the text may be empty then, when
// nothing of it could be kept: the request failed all the same).
struct dae_error_output {
  std::string text;
  bool reported = false;
};
// Sends what is pending and returns the error output collected.
dae_error_output dae_output_close__INTERNAL__();
