// The node record of one adapter (ccst_node) and the per-network array of them.
//
// In memory only; its two wire forms are in node_record_wire.h. The per-network
// state keeps one record for the local adapter (myself) and an array for the other
// nodes' adapters of the network; the network's hash tables point into both. Main
// thread only.
#pragma once

#include <cstdint>

struct ccst_node {
  std::int32_t number;   // node number
  char type[16];         // interface name (the local interface's name once known)
  char name[18];         // host name
  std::uint32_t defined;  // configured (boot) address, network order
  std::uint32_t address;  // address in force, network order
  char devName[22];       // device name
  void* objectPointer;    // opaque to the protocol
};

// The adapters of the other nodes of one network.
struct node_array {
  int last_node;    // index of the last used record, -1 when empty
  ccst_node* node;  // room for the count given when the network was set up
  int capacity;     // records the array has room for
};

// Copies at most size - 1 bytes of src into dst and terminates it (dst of size bytes).
void copy_node_text(char* dst, const char* src, int size);
