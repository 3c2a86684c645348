// The adapter health library: is a local IPv4 adapter really working?
//
// It keeps a list of the node's IPv4 interfaces, samples each one's receive and
// transmit counters from the kernel at every poll and derives an interface state (is
// traffic arriving?). On request it decides a probe state: an adapter that has been
// quiet is provoked with ICMP echo requests (from the node's other adapters on the
// same network, to the hosts of netmon.cf, to the subnet broadcast and to the remote
// adapters named by the caller), and is up when its receive counters then move. All
// probes leave through the probed adapter's own device. A diagnostics trace goes to
// the caller's file.
//
// The library has one user thread (the module's adapter health thread); its calls
// are not safe from several threads at once.
#pragma once

#include <netinet/in.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "netmon/health/nm_types.h"

// Life cycle.
// First call: keeps the callbacks and the file and opens the query socket; every
// call reads netmon.cf, lists the interfaces, makes one record per interface name
// and polls once. 0, or NM_INIT_NO_SOCKET, NM_INIT_NO_IFCONF, NM_INIT_NO_OBJECT.
int nmInit(nmErrFunc errfunc, nmMapFunc mapfunc, FILE* diag);
// Drops every record and initialises again with the kept callbacks.
int nmReconfigure();
// Closes every socket and drops every record.
void nmClose();
void nmChangeDiagFp(FILE* diag);
// Samples every adapter into the next history slot; 1 when the interface list
// changed since the previous look (the caller then reconfigures), else 0.
int nmPoll();
void nmMinorPoll(nmAdapterTag* adapter, int slot);

// The remote adapters to ping when an adapter is quiet (copied; at most 64 kept by
// the caller's table).
void nmSetPingIpList(const sockaddr_in* list, int count);

// Queries; a null adapter gives NMSTATUS_NOADAPTER. Pointer results give null
// rather than a -2 cast to a pointer: callers test for null, and a sentinel
// pointer that slipped past a test would be dereferenced.
nmAdapterTag* nmGetAdapterByPaddr(const sockaddr* address);
nmAdapterTag* nmGetAdapterByBaddr(const sockaddr* address);
nmAdapterTag* nmGetAdapterByName(const char* name);
nmAdapterTag* nmGetAdapterByType(int type);
nmAdapterTag* nmAdapterFind(bool (*select)(nmAdapterTag*, void*), void* argument);
nmAdapterTag* nmGetNextAdapter(nmAdapterTag* adapter);  // null: the first
void nmDoAllAdapters(void (*action)(nmAdapterTag*, void*), void* argument);

int nmAdapterGetStatus(nmAdapterTag* adapter);
// Updates and returns the probe state (1 up, 0 down, -1 unknown); NMSTATUS_NOSTATUS
// for an unsupported adapter, NMSTATUS_INVALID for an illegal interface state. With
// no_ping a quiet adapter is up without probing.
int nmAdapterGetStatusNP(nmAdapterTag* adapter, int no_ping);

const sockaddr* nmAdapterGetPaddr(nmAdapterTag* adapter);
const sockaddr* nmAdapterGetBaddr(nmAdapterTag* adapter);
const sockaddr* nmAdapterGetPeerAddr(nmAdapterTag* adapter);
int nmAdapterGetType(const nmAdapterTag* adapter);
int nmAdapterGetNetwork(const nmAdapterTag* adapter);
int nmAdapterGetSupported(const nmAdapterTag* adapter);
const char* nmAdapterGetName(const nmAdapterTag* adapter);
bool nmAdapterCompType(const nmAdapterTag* a, const nmAdapterTag* b);

const char* nmAdapterIstateStr(int istate);
const char* nmAdapterPstateStr(int pstate);
void nmDiagDumpAdapterList(int cycle);

// The Internet checksum (RFC 1071) of length bytes as ICMP stores it.
std::uint16_t nmInCsum(const void* buffer, int length);

// Writes "<name>:" and the text to the diagnostics file and flushes; "flushToDisk"
// also forces the file to disk.
void diagf(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text alone, without a name in front, to the diagnostics file, flushed.
void diag_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// netmon.cf: the hosts to ping. Reads at most 32 resolvable names or addresses from
// the file (a "#" starts a comment; the first word of a line counts).
std::vector<sockaddr_in> nm_read_netmon_cf(const std::string& path);
// Where netmon.cf is looked for: "/var/kz/cfg/netmon.cf" when HA_NIM_REALM is
// "CLUSTER", then the installation's fallbacks.
std::vector<std::string> nm_netmon_cf_paths();

// Parsing of the kernel's counter tables (exposed for tests).
// One interface's counters from the text of /proc/net/dev; false when not listed.
bool nm_parse_proc_net_dev(const std::string& text, const char* name, adapterStats& out);
// The parent device of a VLAN interface from /proc/net/vlan/config; empty when not one.
std::string nm_parse_vlan_parent(const std::string& text, const char* name);
// Takes one sample of the adapter's counters (data.last and data.now) from the text
// of /proc/net/dev; read_vlan_config gives the text of /proc/net/vlan/config when a
// still interface may be a VLAN (false: the file is missing). False when the
// interface is not listed.
bool nm_take_sample(nmAdapterTag* adapter, const std::string& dev,
                    const std::function<bool(std::string&)>& read_vlan_config);
