// libkz_di: changes to the monitoring daemon's node tables (managed nodes,
// node groups, the peer domain's nodes), as transactions: init, entries,
// refresh, free.
//
// A refresh reads the table as it is (or starts from an empty one for SET and
// the *_null_table calls), applies the transaction's entries, and writes the
// whole new table as "<table>.<suffix>" (the daemon only replaces tables),
// then asks the daemon to take it (its controller request "dcfg_request" with
// the table's kind and the suffix); the daemon checks and renames it into
// place. Entry sequence numbers grow on every change, so the daemon sees
// which entries changed.
//
// Results: 0 success; 8 success, written in place because the daemon could
// not be asked (not running); 3 try again later (the daemon is replacing a
// table, or its answer said so); 16 a managed-node address appears twice (the
// calling thread's error object carries the address as a string argument);
// 20 a peer-domain node to delete is not in the table; 1 a bad argument; 4 a
// table that cannot be built (the local node not exactly once in the peer
// domain, a cluster id that cannot name a directory); 5 a file that cannot be
// read or written; 6 the daemon refused the table (its code in the error).
//
// Files: "<KZ_CFG_DIR or /var/kz/cfg>/kztav.mntbl", "kztav.ngntbl",
// "kztav.mcptbl" (the management servers of this managed node), and
// "<KZ_TAV_VAR_DIR or /var/kz>/<cluster id>/cfg/kztav.srcntbl". The daemon's
// subsystem: "kztav".
//
// Threads: handles are numbers of the library's table; calls are serialised by
// the library (callers serialise whole transactions themselves).
#pragma once

#include <cstdint>

typedef std::uint32_t di_table_handle_t;

typedef enum {
  DI_TABLE_NOOP = 0,
  DI_TABLE_SET = 1,
  DI_TABLE_ADD = 2,
  DI_TABLE_DELETE = 4,
  DI_TABLE_MODIFY = 8,
  DI_TABLE_DUMP = 16,
} di_table_op_t;

enum {
  DI_OK = 0,
  DI_EINVAL = 1,
  DI_TRY_AGAIN = 3,
  DI_EBUILD = 4,
  DI_EFILE = 5,
  DI_EREFUSED = 6,
  DI_WRITTEN = 8,
  DI_DUPLICATE_ADDRESS = 16,
  DI_NOT_IN_TABLE = 20,
};

int di_init_table_1(di_table_op_t op, di_table_handle_t* handle);
// A peer-domain node (at most 32 names; a change of nodes brings each
// node's names as recorded, the whole table's rewrite the first 8).
inline constexpr unsigned kMaxPeerNames = 32;
int di_srcn_table_entry_1(di_table_handle_t h, std::uint64_t nodeId, std::uint16_t nodeNumber, char** names,
                          unsigned count);
// Starts the managed-node table from empty.
int di_mn_null_table_1(di_table_handle_t h);
// A managed node: names (at most 32, the host name first), IPv4 addresses as
// dotted text (at most 32). For DELETE the host name and lists are null.
int di_mn_table_entry_1(di_table_handle_t h, std::uint64_t nodeId, const char* hostName, char** names,
                        unsigned nameCount, char** addrs, unsigned addrCount);
int di_ngn_null_table_1(di_table_handle_t h);
// A management server of this node (the control-point table): its node id,
// the name this node has at that server, the name its public key is stored
// under in the trusted host list, its IPv4 addresses as dotted text (at most
// 32). For DELETE only the node id counts.
int di_mcp_table_entry_1(di_table_handle_t h, std::uint64_t nodeId, const char* localName, const char* keyToken,
                         char** addrs, unsigned addrCount);
// The node ids of this node's management servers, as the control-point table
// in force lists them: at most `max` into `ids`, their number in *count. 0
// (an absent table lists none), or 5 when it cannot be read.
int di_mcp_node_ids_1(std::uint64_t* ids, unsigned max, unsigned* count);
int di_ngn_table_entry_1(di_table_handle_t h, const char* name, char** nodes, unsigned count);
int di_refresh_table_1(di_table_handle_t h);
int di_free_table_1(di_table_handle_t h);
// Makes the local daemon the management domain's distinguished daemon.
int di_set_dd_1();
int di_tune_heartbeat_1(unsigned frequency, unsigned sensitivity);
