// The client adapter table as the protocol engine uses it.
//
// The services layer keeps one entry per configured adapter for its local clients
// (address, interface name, adapter number, the clients' interests). The protocol
// moves addresses and interface names in it when a commit or a join shows that a
// service address moved. Indexes are those of the table; kNoAdapterIndex means none.
// Main thread only.
#pragma once

#include <cstdint>

#include "hb_common/types/hb_basic_types.h"


struct adapter_table_entry {
  std::uint32_t address;
  char type[16];
  std::uint32_t adapter_number;
};

class AdapterTable {
 public:
  virtual ~AdapterTable() = default;
  virtual std::uint32_t index_by_address(std::uint32_t address) = 0;
  virtual std::uint32_t index_by_adap_no(std::uint32_t adapter_number) = 0;
  // False for an index not in the table.
  virtual bool entry(std::uint32_t index, adapter_table_entry& out) = 0;
  virtual void modify_address(std::uint32_t index, std::uint32_t new_address) = 0;
  // Exchanges the two entries' addresses and interest lists (interests follow the
  // address), each entry keeping its own index.
  virtual void swap_entries(std::uint32_t chg, std::uint32_t cur) = 0;
  // Copies at most 15 characters of type into the entry's interface name.
  virtual void set_type(std::uint32_t index, const char* type) = 0;
};
