#include "platform/kz_metrics/metrics_parse.h"

#include <utmp.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kzmetrics {

namespace {

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

template <class T>
bool number(std::string_view& s, T* v) {
  s = skip_blanks(s);
  auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  if (r.ec != std::errc() || r.ptr == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  return true;
}

// Calls f(key, rest of line) for each "key<sep>rest" line.
template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    f(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

bool parse_meminfo(std::string_view text, MemInfo* out) {
  *out = MemInfo{};
  bool total = false;
  each_line(text, [&](std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = line.substr(0, colon), rest = line.substr(colon + 1);
    std::int64_t v = 0;
    if (!number(rest, &v)) return;
    if (key == "MemTotal") out->mem_total_kib = v, total = true;
    else if (key == "MemFree") out->mem_free_kib = v;
    else if (key == "SwapTotal") out->swap_total_kib = v;
    else if (key == "SwapFree") out->swap_free_kib = v;
  });
  return total;
}

bool parse_stat_cpu(std::string_view text, CpuTimes* out) {
  *out = CpuTimes{};
  bool found = false;
  each_line(text, [&](std::string_view line) {
    if (found || line.substr(0, 4) != "cpu ") return;
    line.remove_prefix(4);
    std::uint64_t f[8] = {};
    int n = 0;
    while (n < 8 && number(line, &f[n])) ++n;
    if (n < 4) return;
    found = true;
    out->user = f[0] + f[1];
    out->kernel = f[2] + f[5] + f[6] + f[7];
    out->idle = f[3];
    out->wait = f[4];
  });
  return found;
}

bool parse_stat_btime(std::string_view text, std::int64_t* out) {
  bool found = false;
  each_line(text, [&](std::string_view line) {
    if (found || line.substr(0, 6) != "btime ") return;
    line.remove_prefix(6);
    found = number(line, out);
  });
  return found;
}

bool parse_vmstat(std::string_view text, VmCounts* out) {
  *out = VmCounts{};
  int seen = 0;
  each_line(text, [&](std::string_view line) {
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view key = line.substr(0, sp), rest = line.substr(sp);
    std::int64_t* to = key == "pgpgin" ? &out->pgpgin
                       : key == "pgpgout" ? &out->pgpgout
                       : key == "pswpin" ? &out->pswpin
                       : key == "pswpout" ? &out->pswpout
                                          : nullptr;
    if (to && number(rest, to)) ++seen;
  });
  return seen > 0;
}

bool parse_loadavg(std::string_view text, LoadAverages* out) {
  *out = LoadAverages{};
  // from_chars for double is in libstdc++ 11 and later; strtod needs a C text.
  std::string t(text.substr(0, 128));
  const char* p = t.c_str();
  char* end = nullptr;
  double v[3];
  for (double& x : v) {
    x = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
  }
  out->one = v[0];
  out->five = v[1];
  out->fifteen = v[2];
  return true;
}

std::uint32_t count_utmp_users(const void* data, std::size_t size) {
  std::uint32_t n = 0;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t off = 0; off + sizeof(struct utmp) <= size; off += sizeof(struct utmp)) {
    struct utmp u;
    std::memcpy(&u, p + off, sizeof u);
    if (u.ut_type == USER_PROCESS && u.ut_user[0] != '\0') ++n;
  }
  return n;
}

bool parse_net_dev(std::string_view text, std::vector<NetDevRow>* out) {
  out->clear();
  int line_no = 0;
  bool headers = false;
  each_line(text, [&](std::string_view line) {
    ++line_no;
    if (line_no <= 2) {
      if (line_no == 2) headers = line.find('|') != std::string_view::npos;
      return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    NetDevRow r;
    std::string_view name = skip_blanks(line.substr(0, colon));
    if (name.empty()) return;
    r.name.assign(name);
    std::string_view rest = line.substr(colon + 1);
    std::uint64_t f[16];
    for (auto& x : f)
      if (!number(rest, &x)) return;
    r.rx_bytes = f[0];
    r.rx_packets = f[1];
    r.rx_errs = f[2];
    r.rx_drop = f[3];
    r.rx_fifo = f[4];
    r.tx_bytes = f[8];
    r.tx_packets = f[9];
    r.tx_errs = f[10];
    r.tx_drop = f[11];
    r.tx_fifo = f[12];
    out->push_back(std::move(r));
  });
  return headers;
}

}  // namespace kzmetrics
