// The active product version between a managed node and its management
// servers: a managed node tells its servers when it reads its peer domain's
// active version again or sees it rise (kind 7, also carried by the long form of
// its peer-domain notice); a server keeps, per managed peer domain, the highest
// version its members reported and the function level of that version, by
// which its registrations through that domain are held or driven again. And
// what a daemon that leaves its peer domain tells its managers, sessions and
// servers. Main thread.
#pragma once

#include <cstdint>

#include "proto/tav_peer/peer_records.h"

struct log_conn_cb;

// The version notice to every management server that is up at level 8 or more.
void pci_send_vrmf_notification();
// Kind 7 at a management server.
void rcv_vrmf_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);
// A managed node's peer domain reported `version`: the domain's level follows
// a higher version; registrations that waited for it are driven again once
// the domain has been reported before (`reported`). True when it rose.
bool mnpd_version_reported(std::uint16_t pd_index, std::uint32_t version, bool reported);
// The daemon left its peer domain.
void gsi_quit_notices();
