// The daemon's copies of the topology daemon's configuration for its clients:
// the configured node numbers and the configured adapters with the names and
// types of their networks, rebuilt at start-up and on each configuration
// update, and sent to the clients that asked for them when they change.
//
// Decisions where the walks leave values open: a table holds the entries the
// library's walk actually yielded (fewer than it counted when it yields
// fewer); a per-adapter lookup that fails leaves its field zero; a name or
// type beyond the 48 table slots gets index -1 (traced). Dispatch thread only.
#pragma once

#include <string>
#include <vector>

#include "peergrpd/heartbeat/pm_adapter_info.h"

class TraceStream;

constexpr int HB_MAX_NETWORKS_TABLE = 48;
constexpr int kAdapterEntriesPerPackage = 500;

int PMGetConfiguredNodes();
void PMSendConfiguredNodeList();
int sendNodeList(void* client);
void PMGetNodeAndAdapterInfo();
int PMGetAdapterInfo(std::vector<AdapterInfo>& array, int capacity);
int PMGetNewNodeAdapterInfo();
void PMGetNewNodeAdapterInfoAndSend();
int sendMultiAdapterInfoPackets(void* client);
int update_network_name_table(const char* name);
int update_network_type_table(const char* type);
int ifNodeListChanged(const std::vector<int>& list);
int ifIpTableChanged(const std::vector<AdapterInfo>& table);
void dump_adapter_info_array();

// The number of packages for an adapter table of `size` entries: (size - 1) / 500 + 2.
int PMAdapterInfoPackages(int size);

// The tables, for the client layer's notices and for tests.
const std::vector<int>* PMConfiguredNodeTable();  // null until built
const std::vector<AdapterInfo>& PMAdapterTable();
const std::vector<std::string>& PMNetworkNames();
const std::vector<std::string>& PMNetworkTypes();
int PMAdapterConfigId();
int PMNewNumberOfConfiguredAdapters();
void PMResetConfigTablesForTests();
