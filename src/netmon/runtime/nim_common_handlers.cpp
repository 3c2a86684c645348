/*
 * Answers the commands that need nothing from the adapter. The liveness probe sends a reply; the
 * others only set atomic flags, which other parts of the module act on later.
 */
#include "netmon/runtime/nim_common_handlers.h"

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "proto/hb_module/nim_message.h"

void nim_common_handlers::are_you_alive(nim_msg_version_t) {
  nim_logf(4, "Received HA_NIM_ARE_YOU_ALIVE command.\n");
  // The reply is packed from one copy of the counters, not from the live ones.
  nim_statistics_t stats = nim_statistics.snapshot();
  NIM_message m(nim_daemon_comm(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_i_am_alive(nim_version, &stats, &nim_vendor_info);
  // A reply that could not be packed is not sent; its status goes straight to the error line.
  if (s == NIM_MESSAGE_OK) s = nim_send_to_daemon(m);
  if (s == NIM_MESSAGE_OK)
    nim_logf(4, "I am Alive response successfully sent.\n");
  else
    nim_logf(1, "Error when sending I am Alive response: stat %d\n", s);
}

void nim_common_handlers::exit(nim_msg_version_t) {
  nim_logf(2, "Received HA_NIM_EXIT command.\n");
  need_to_exit.store(true);
}

void nim_common_handlers::dms_start(nim_msg_version_t) {
  nim_logf(2, "Received HA_NIM_DMS_START command.\n");
  is_dms_enabled.store(true);
}

void nim_common_handlers::dms_stop(nim_msg_version_t) {
  nim_logf(2, "Received HA_NIM_DMS_STOP command.\n");
  is_dms_enabled.store(false);
}
