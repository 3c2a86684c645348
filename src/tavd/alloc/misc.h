// Start-up plumbing of this layer: the daemon's TCP port, resource-use
// statistics and the values init_misc keeps. Main thread.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"

// The TCP port of the service "tav" in network order (0: none). The test
// setting "KZ_TAV_TCP_PORT" (base/test_settings.h) takes the service's place.
extern std::uint16_t daemon_tcp_port;
// Looks the port up; not found: port 0 and TCP service disabled (bit 0x8).
void get_daemon_port_number();

// Unless the interval is frozen (bit 0x100000), samples the process times
// into counters 10 to 15 (clock ticks: user, system, elapsed; interval and total).
void get_utilization_stats();

extern kz_resource_handle_t invalid_rsrc_handle;
extern long tavd_page_size;
extern long tavd_clock_ticks;
// Start-up step 14: the invalid handle, the statistics base, page size and
// clock-tick rate (the domain records belong to the domain-table part).
void init_misc();
