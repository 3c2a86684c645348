// The parsers of the kernel's metric texts and of utmp records, over
// fixtures: the fields taken, their sums, and texts that lack them.
#include <gtest/gtest.h>
#include <utmp.h>

#include <cstring>
#include <vector>

#include "platform/kz_metrics/metrics_parse.h"

namespace {

using namespace kzmetrics;

TEST(MetricsParse, MemoryFromMeminfo) {
  MemInfo m;
  ASSERT_TRUE(parse_meminfo("MemTotal:       16302468 kB\nMemFree:          823100 kB\nMemAvailable:   9000000 kB\n"
                            "SwapCached:            0 kB\nSwapTotal:       2097148 kB\nSwapFree:        2000000 kB\n",
                            &m));
  EXPECT_EQ(m.mem_total_kib, 16302468);
  EXPECT_EQ(m.mem_free_kib, 823100);
  EXPECT_EQ(m.swap_total_kib, 2097148);
  EXPECT_EQ(m.swap_free_kib, 2000000);
  // No swap lines at all: swap is 0; no MemTotal: not a meminfo text.
  ASSERT_TRUE(parse_meminfo("MemTotal: 100 kB\nMemFree: 50 kB", &m));
  EXPECT_EQ(m.swap_total_kib, 0);
  EXPECT_FALSE(parse_meminfo("MemFree: 50 kB\n", &m));
  EXPECT_FALSE(parse_meminfo("", &m));
}

TEST(MetricsParse, ProcessorTimesFoldTheKernelsFields) {
  struct Case {
    const char* text;
    bool ok;
    CpuTimes want;
  };
  const Case cases[] = {
      // user nice system idle iowait irq softirq steal guest guest_nice
      {"cpu  100 5 40 1000 7 3 2 1 50 0\ncpu0 1 2 3 4 5 6 7 8 9 0\nbtime 1700000000\n", true, {1000, 105, 46, 7}},
      // An old kernel with four fields only.
      {"cpu 10 1 2 30\n", true, {30, 11, 2, 0}},
      // The total line is the one without a number.
      {"cpu0 1 1 1 1 1\n", false, {}},
      {"cpu 1 2\n", false, {}},
  };
  for (const Case& c : cases) {
    CpuTimes t;
    ASSERT_EQ(parse_stat_cpu(c.text, &t), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t.idle, c.want.idle) << c.text;
    EXPECT_EQ(t.user, c.want.user) << c.text;
    EXPECT_EQ(t.kernel, c.want.kernel) << c.text;
    EXPECT_EQ(t.wait, c.want.wait) << c.text;
  }
  std::int64_t bt = 0;
  EXPECT_TRUE(parse_stat_btime("cpu 1 2 3 4\nintr 5\nbtime 1700000000\nprocesses 9\n", &bt));
  EXPECT_EQ(bt, 1700000000);
  EXPECT_FALSE(parse_stat_btime("cpu 1 2 3 4\n", &bt));
}

TEST(MetricsParse, PagingLoadAndUsers) {
  VmCounts v;
  ASSERT_TRUE(parse_vmstat("nr_free_pages 5\npgpgin 1234\npgpgout 99\npswpin 3\npswpout 4\npgpginx 77\n", &v));
  EXPECT_EQ(v.pgpgin, 1234);
  EXPECT_EQ(v.pgpgout, 99);
  EXPECT_EQ(v.pswpin, 3);
  EXPECT_EQ(v.pswpout, 4);
  EXPECT_FALSE(parse_vmstat("nr_free_pages 5\n", &v));

  LoadAverages l;
  ASSERT_TRUE(parse_loadavg("0.52 1.25 2.00 3/456 7890\n", &l));
  EXPECT_DOUBLE_EQ(l.one, 0.52);
  EXPECT_DOUBLE_EQ(l.five, 1.25);
  EXPECT_DOUBLE_EQ(l.fifteen, 2.0);
  EXPECT_FALSE(parse_loadavg("0.52\n", &l));

  // Sessions are USER_PROCESS entries with a name; the boot record, dead
  // entries, a nameless one and a cut last record do not count.
  std::vector<struct utmp> recs(5);
  std::memset(recs.data(), 0, recs.size() * sizeof(struct utmp));
  recs[0].ut_type = BOOT_TIME;
  recs[1].ut_type = USER_PROCESS;
  std::strcpy(recs[1].ut_user, "root");
  recs[2].ut_type = DEAD_PROCESS;
  std::strcpy(recs[2].ut_user, "gone");
  recs[3].ut_type = USER_PROCESS;
  std::strcpy(recs[3].ut_user, "alice");
  recs[4].ut_type = USER_PROCESS;
  EXPECT_EQ(count_utmp_users(recs.data(), recs.size() * sizeof(struct utmp)), 2u);
  EXPECT_EQ(count_utmp_users(recs.data(), 3 * sizeof(struct utmp) + 10), 1u);
  EXPECT_EQ(count_utmp_users(nullptr, 0), 0u);
}

TEST(MetricsParse, InterfaceRowsOfNetDev) {
  const char* text =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
      "    lo:     500       5    0    0    0     0          0         0      500       5    0    0    0     0       0          0\n"
      "  eth0: 1000 10 1 2 3 0 0 0 2000 20 4 5 6 0 0 0\n"
      "broken line\n"
      "  veth-x: 1 2 3\n"
      "v1:7 8 0 0 0 0 0 0 9 10 0 0 0 0 0 0\n";
  std::vector<NetDevRow> rows;
  ASSERT_TRUE(parse_net_dev(text, &rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "lo");
  EXPECT_EQ(rows[1].name, "eth0");
  EXPECT_EQ(rows[1].rx_bytes, 1000u);
  EXPECT_EQ(rows[1].rx_packets, 10u);
  EXPECT_EQ(rows[1].rx_errs, 1u);
  EXPECT_EQ(rows[1].rx_drop, 2u);
  EXPECT_EQ(rows[1].rx_fifo, 3u);
  EXPECT_EQ(rows[1].tx_bytes, 2000u);
  EXPECT_EQ(rows[1].tx_packets, 20u);
  EXPECT_EQ(rows[1].tx_errs, 4u);
  EXPECT_EQ(rows[1].tx_drop, 5u);
  EXPECT_EQ(rows[1].tx_fifo, 6u);
  EXPECT_EQ(rows[2].name, "v1") << "no blank after the colon";
  EXPECT_EQ(rows[2].tx_packets, 10u);
  EXPECT_FALSE(parse_net_dev("lo: 1 2 3\n", &rows)) << "no header lines";
}

}  // namespace
