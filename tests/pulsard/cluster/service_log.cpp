#include "tests/pulsard/cluster/service_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace topo_test {

namespace fs = std::filesystem;

std::string LoggedId::text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", instance);
  return address + ":" + buf;
}

std::optional<LoggedId> parse_logged_id(const std::string& text) {
  static const std::regex re(R"(^(\d+\.\d+\.\d+\.\d+):0x([0-9a-fA-F]{1,8})$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  return LoggedId{m[1].str(), static_cast<std::uint32_t>(std::stoul(m[2].str(), nullptr, 16))};
}

std::optional<Clock::time_point> parse_log_time(const std::string& stamp) {
  int mon, day, hour, min, sec, ms;
  char tail;
  if (stamp.size() < 18 ||
      std::sscanf(stamp.c_str(), "%2d/%2d %2d:%2d:%2d.%3d%c", &mon, &day, &hour, &min, &sec, &ms, &tail) < 6)
    return std::nullopt;
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60 || ms > 999) return std::nullopt;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The stamp has no year: the nearest one (a log written last December and read
  // in January belongs to last year).
  auto at_year = [&](int year) {
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  std::time_t best = at_year(local.tm_year);
  for (int dy : {-1, 1}) {
    std::time_t t = at_year(local.tm_year + dy);
    if (std::llabs(static_cast<long long>(t - now)) < std::llabs(static_cast<long long>(best - now))) best = t;
  }
  return Clock::from_time_t(best) + std::chrono::milliseconds(ms);
}

bool is_service_log_name(const std::string& name) {
  static const std::regex re(R"(^[A-Za-z0-9_]+\.\d\d\.\d{6}(\.bak)?$)");
  return std::regex_match(name, re);
}

std::optional<GroupReport> parse_group_report(const LogEntry& entry) {
  static const std::regex re(
      R"(My New Group ID = (\S+) and is (Stable|Unstable)\.\n\s*My Leader is\s+(\S+)\.\n)"
      R"(\s*My Group Leader Successor is\s+(\S+)\.\n\s*My upstream neighbor is\s+(\S+)\.\n)"
      R"(\s*My downstream neighbor is\s+(\S+)\.\n\s*I am\s+(\S+)\.)");
  if (entry.text.find("My New Group ID = ") == std::string::npos) return std::nullopt;
  std::smatch m;
  if (!std::regex_search(entry.text, m, re)) return std::nullopt;
  GroupReport r;
  r.time = entry.time;
  r.stable = m[2].str() == "Stable";
  std::optional<LoggedId> ids[6] = {parse_logged_id(m[1].str()), parse_logged_id(m[3].str()),
                                    parse_logged_id(m[4].str()), parse_logged_id(m[5].str()),
                                    parse_logged_id(m[6].str()), parse_logged_id(m[7].str())};
  for (const auto& id : ids)
    if (!id) return std::nullopt;
  r.group = *ids[0];
  r.leader = *ids[1];
  r.successor = *ids[2];
  r.upstream = *ids[3];
  r.downstream = *ids[4];
  r.me = *ids[5];
  return r;
}

bool Proposal::has_address(const std::string& address) const {
  for (const LoggedId& m : members)
    if (m.address == address) return true;
  return false;
}

std::optional<Proposal> parse_proposal(const LogEntry& entry) {
  if (entry.text.find("Sending PTC to new membership:") == std::string::npos) return std::nullopt;
  Proposal p;
  p.time = entry.time;
  size_t start = entry.text.find('\n');
  while (start != std::string::npos) {
    size_t end = entry.text.find('\n', start + 1);
    std::string line = entry.text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    // Two members a line, each "\t<index> <id>".
    size_t at = 0;
    while (at < line.size()) {
      size_t tab = line.find('\t', at);
      std::string item = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
      at = tab == std::string::npos ? line.size() : tab + 1;
      item.erase(0, item.find_first_not_of(" "));
      item.erase(item.find_last_not_of(" ") + 1);
      const size_t space = item.find(' ');
      if (space != std::string::npos) item.erase(0, space + 1);
      if (auto id = parse_logged_id(item)) p.members.push_back(*id);
    }
    start = end;
  }
  return p;
}

ServiceLog::ServiceLog(fs::path log_dir) : dir_(std::move(log_dir)) {}

namespace {

// "MM/DD HH:MM:SS.mmm:" at the start of a line: the stamp and the rest.
bool split_stamp(const std::string& line, Clock::time_point* time, std::string* rest) {
  if (line.size() < 19 || line[2] != '/' || line[5] != ' ' || line[8] != ':' || line[18] != ':') return false;
  auto t = parse_log_time(line.substr(0, 18));
  if (!t) return false;
  *time = *t;
  *rest = line.substr(19);
  return true;
}

}  // namespace

namespace {

// The bytes of `path` from `from` to its end.
std::string read_from(const fs::path& path, std::uintmax_t from) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  auto size = static_cast<std::uintmax_t>(in.tellg());
  if (size <= from) return {};
  in.seekg(static_cast<std::streamoff>(from));
  std::string chunk(size - from, '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  return chunk;
}

}  // namespace

void ServiceLog::read_file(const fs::path& path, File& f) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == f.offset) return;
  std::string chunk;
  if (size < f.offset) {
    // The file wrapped: the daemon kept it as ".bak" and began a new one. What
    // we had not read yet is at the end of the ".bak".
    fs::path bak = path.string() + ".bak";
    chunk = read_from(bak, f.offset);
    f.offset = 0;
  }
  std::string fresh = read_from(path, f.offset);
  f.offset += fresh.size();
  std::string text = f.partial + chunk + fresh;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    Clock::time_point t;
    std::string rest;
    if (split_stamp(line, &t, &rest)) {
      if (f.open_entry) f.entries.push_back(std::move(*f.open_entry));
      f.open_entry = LogEntry{t, rest};
    } else if (f.open_entry) {
      f.open_entry->text += "\n" + line;
    }  // the prologue before the first stamp is not an entry
  }
  f.partial = text.substr(start);
  dirty_ = true;
}

void ServiceLog::refresh() {
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A ".bak" is read where its successor begins (read_file).
    if (!it->is_regular_file(ec) || !is_service_log_name(name) || name.ends_with(".bak")) continue;
    read_file(it->path(), files_[name]);
  }
}

void ServiceLog::rebuild() {
  merged_.clear();
  for (auto& [name, f] : files_) {
    merged_.insert(merged_.end(), f.entries.begin(), f.entries.end());
    if (f.open_entry) merged_.push_back(*f.open_entry);
  }
  // Files of one daemon do not overlap in time, except a ".bak" and its
  // successor, which follow each other: a stable sort by time keeps each
  // file's own order.
  std::stable_sort(merged_.begin(), merged_.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  dirty_ = false;
}

const std::vector<LogEntry>& ServiceLog::entries() {
  refresh();
  if (dirty_) rebuild();
  return merged_;
}

std::vector<GroupReport> ServiceLog::group_reports(Clock::time_point since) {
  std::vector<GroupReport> out;
  for (const LogEntry& e : entries())
    if (e.time >= since)
      if (auto r = parse_group_report(e)) out.push_back(*r);
  return out;
}

std::optional<GroupReport> ServiceLog::latest_group_report() {
  const auto& all = entries();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (auto r = parse_group_report(*it)) return r;
  return std::nullopt;
}

std::optional<GroupReport> ServiceLog::latest_group_report(const std::string& my_address) {
  const auto& all = entries();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (auto r = parse_group_report(*it); r && r->me.address == my_address) return r;
  return std::nullopt;
}

std::vector<Proposal> ServiceLog::proposals(Clock::time_point since) {
  std::vector<Proposal> out;
  for (const LogEntry& e : entries())
    if (e.time >= since)
      if (auto p = parse_proposal(e)) out.push_back(*p);
  return out;
}

std::vector<Clock::time_point> ServiceLog::times_of(const std::regex& pattern, Clock::time_point since) {
  std::vector<Clock::time_point> out;
  for (const LogEntry& e : entries())
    if (e.time >= since && std::regex_search(e.text, pattern)) out.push_back(e.time);
  return out;
}

std::optional<Clock::time_point> ServiceLog::first_time_of(const std::regex& pattern, Clock::time_point since) {
  for (const LogEntry& e : entries())
    if (e.time >= since && std::regex_search(e.text, pattern)) return e.time;
  return std::nullopt;
}

}  // namespace topo_test
