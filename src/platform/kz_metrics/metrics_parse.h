// Parsers of the kernel's metric texts and of utmp records, apart from the
// reading so that tests can feed them fixtures. Each takes the whole text of
// its file; fields it does not find stay 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzmetrics {

struct MemInfo {
  std::int64_t mem_total_kib = 0, mem_free_kib = 0, swap_total_kib = 0, swap_free_kib = 0;
};
// /proc/meminfo ("MemTotal:  8000 kB" lines). False when MemTotal is missing.
bool parse_meminfo(std::string_view text, MemInfo* out);

struct CpuTimes {
  std::uint64_t idle = 0, user = 0, kernel = 0, wait = 0;
};
// The "cpu " line of /proc/stat (user nice system idle iowait irq softirq
// steal ...; later fields may be missing on old kernels).
bool parse_stat_cpu(std::string_view text, CpuTimes* out);
// The "btime" line of /proc/stat.
bool parse_stat_btime(std::string_view text, std::int64_t* out);

struct VmCounts {
  std::int64_t pgpgin = 0, pgpgout = 0, pswpin = 0, pswpout = 0;
};
bool parse_vmstat(std::string_view text, VmCounts* out);

struct LoadAverages {
  double one = 0, five = 0, fifteen = 0;
};
bool parse_loadavg(std::string_view text, LoadAverages* out);

// utmp records (struct utmp, as the file holds them): the user sessions
// (USER_PROCESS entries with a user name). A trailing partial record is
// ignored.
std::uint32_t count_utmp_users(const void* data, std::size_t size);

struct NetDevRow {
  std::string name;
  std::uint64_t rx_bytes = 0, rx_packets = 0, rx_errs = 0, rx_drop = 0, rx_fifo = 0;
  std::uint64_t tx_bytes = 0, tx_packets = 0, tx_errs = 0, tx_drop = 0, tx_fifo = 0;
};
// /proc/net/dev: two header lines, then "name: rx(8 fields) tx(8 fields)".
// Rows that do not parse are skipped; false when the headers are missing.
bool parse_net_dev(std::string_view text, std::vector<NetDevRow>* out);

}  // namespace kzmetrics
