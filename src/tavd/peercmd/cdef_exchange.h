// Class definitions kept alike across the nodes: a daemon tells a peer that
// joins which classes it defines itself (with their definition versions); the
// peer fetches each class it lacks, or has only in an older fetched form, one
// file at a time, and installs it once checked. Names from peers are taken
// only when the class-id files list them under the same id and they can stand
// in a file name; a fetched file is checked whole before it is written.
// Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "proto/tav_peer/reassembly.h"

struct cdef_peer;
struct log_conn_cb;

// Sends the node this daemon's class list (classes defined here).
void pci_send_class_list(int domain, std::uint16_t node);
// The fetch queue's question to a peer (cdef_send_fetch).
int pci_send_cdef_fetch(cdef_peer* peer, const std::string& name, std::uint32_t version);

void rcv_pcl_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);
void rcv_pfc_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);
void rcv_cdef_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);

// The largest class-definition file taken from a peer: the total the peer's
// first piece announces sizes the buffer the pieces are gathered in.
inline constexpr std::size_t kMaxCdefFile = 4u << 20;
