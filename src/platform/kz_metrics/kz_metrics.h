// libkz_metrics: the host's metrics and its network interfaces' statistics,
// read from /proc (meminfo, stat, vmstat, loadavg, net/dev) and utmp.
//
// Data groups: the host metrics come in four groups, each fetched into a
// buffer of its own (mt_get_datagroup_size bytes) held by the caller in an
// array of four buffer pointers; a value function reads the group it belongs
// to and gives 0 when that group was not fetched (buffer null or not filled).
//   0 memory: total real memory, swap, pages   (/proc/meminfo)
//   1 paging and processor times               (/proc/vmstat, /proc/stat)
//   2 users logged in                          (utmp)
//   3 load averages                            (/proc/loadavg)
//
// Units: memory sizes (real memory, swap) in KiB as the kernel counts them;
// pages of the kernel's page size; paging counts as /proc/vmstat gives them
// (pgpgin/pgpgout in KiB, pswpin/pswpout in pages); processor times in clock
// ticks, cumulative since boot: idle = idle; user = user + nice; kernel =
// system + irq + softirq + steal; wait = iowait.
//
// Network interfaces: one statistics record per interface of the calling
// thread's network namespace (/proc/net/dev), with its name, its interface
// index as the 64-bit handle and its link type (the ARPHRD_* hardware type:
// 1 Ethernet, 772 loopback, 774 FDDI, 800 token ring, 19 ATM; 0 when the
// kernel does not say), and the counters /proc/net/dev gives.
//
// Every call may run on any thread at once; nothing is cached between calls.
// Failures return -1 with errno set (value functions cannot fail).
#pragma once

#include <cstdint>

enum { MT_GROUP_MEMORY = 0, MT_GROUP_PAGING_CPU = 1, MT_GROUP_USERS = 2, MT_GROUP_LOAD = 3, MT_NUM_GROUPS = 4 };

typedef struct {
  std::uint64_t idle, user, kernel, wait;
} mt_cpu_times;

int mt_init(void);
int mt_term(void);

// Boot time, seconds since the epoch (0 when /proc/stat does not give it).
std::int64_t mt_get_boottime(void);

int mt_get_datagroup_size(int group);
// Fills buffers[group] (a buffer of mt_get_datagroup_size(group) bytes). 0, or
// -1 with errno (EINVAL for a bad group or buffer, or the read's error).
int mt_get_datagroup(int group, void** buffers);

// Group 0.
std::int64_t mt_get_total_ram(void** buffers);
std::int64_t mt_get_total_swap(void** buffers);
std::int64_t mt_get_free_swap(void** buffers);
std::int64_t mt_get_total_pages(void** buffers);
std::int64_t mt_get_free_pages(void** buffers);
// Group 1.
std::int64_t mt_get_pagein_count(void** buffers);
std::int64_t mt_get_pageout_count(void** buffers);
std::int64_t mt_get_pgsp_pagein_count(void** buffers);
std::int64_t mt_get_pgsp_pageout_count(void** buffers);
int mt_get_total_cputimes(void** buffers, mt_cpu_times* times);
// Group 2.
std::uint32_t mt_get_num_users(void** buffers);
// Group 3.
double mt_get_load_avg_1(void** buffers);
double mt_get_load_avg_5(void** buffers);
double mt_get_load_avg_15(void** buffers);

// Network interfaces.
int mt_get_num_nddstats(int* count);
int mt_get_nddstat_size(void);
// Fills up to `capacity` records and sets *count to the number of interfaces
// there are (which may exceed `capacity`: call again with more room).
int mt_get_nddstats(void* records, int capacity, int* count);
const char* mt_get_nddstat_name(void* records, int i);
std::uint64_t mt_get_nddstat_handle(void* records, int i);
std::uint32_t mt_get_nddstat_linktype(void* records, int i);
// Fills one record for the interface with `handle`; -1 with ENODEV when there
// is none.
int mt_get_nddstat(void* record, std::uint64_t handle);
std::uint64_t mt_get_nddstat_ierrors(void* record);
std::uint64_t mt_get_nddstat_ipackets_drop(void* record);
std::uint64_t mt_get_nddstat_opackets_drop(void* record);
std::uint64_t mt_get_nddstat_oerrors(void* record);
std::uint64_t mt_get_nddstat_xmitque_ovf(void* record);
std::uint64_t mt_get_nddstat_ibytes(void* record);
std::uint64_t mt_get_nddstat_ipackets(void* record);
std::uint64_t mt_get_nddstat_obytes(void* record);
std::uint64_t mt_get_nddstat_opackets(void* record);
