/*
 * Gives the daemon's state its start-up values; -1 marks a socket not yet made.
 */
#include "tavd/core/tavd_state.h"

std::uint32_t tavd_flags = 0;
std::string peer_group_name = "tav_peers";
double redir_delay_SR = 1.0;
int shm_alloc_size = 0;
int pci_reserved_udp_soc = -1;
std::uint64_t loop_count = 0;
std::uint8_t* daemon_locale_info = nullptr;
std::uint32_t daemon_locale_info_len = 0;
int opctl_socket = -1;
