// Module control's process-wide state (internal to module control).
#pragma once

#include <string>

#include "pulsard/nim/nim_control.h"

struct nim_context_t {
  nim_daemon_hooks* hooks = nullptr;
  nim_timing timing;
  NIM_control* registry[kNimControlSlots] = {};
  int last_elem = 1;  // slot 0 is the placeholder's
  std::string socket_dir;
  bool socket_dir_tried = false;
};

nim_context_t& nim_ctx();
nim_daemon_hooks& nim_hooks();

// Shared by the modules' send threads: messages since the last pacing point and its time.
void nim_send_pacing();

// Text helpers for log lines.
std::string nim_dotted(std::uint32_t addr);
const char* nim_prog();

// Thread and timer routines (their argument is the control).
void* nim_send_thread_main(void* control);
void* nim_receive_thread_main(void* control);
void check_dead_nim_timer_fct(void* control);
void wait_for_dead_nim_timer_fct(void* control);
void check_alive_timer_fct(void* control);
void no_response_alive_timer_fct(void* control);
void no_response_open_timer_fct(void* control);
void nim_open_retry_timer_fct(void* control);
void disable_adapter_timer_fct(void* control);
