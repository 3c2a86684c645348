// Reading a topology daemon's service logs as an administrator would: time
// stamped entries (a line and the tab-indented lines that continue it), and
// the new-group reports the daemon writes whenever its adapter group changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace topo_test {

using Clock = std::chrono::system_clock;

// An adapter or group identifier as the logs print it: "10.1.2.3:0x4329bb6c".
struct LoggedId {
  std::string address{};
  std::uint32_t instance = 0;
  bool operator==(const LoggedId&) const = default;
  std::string text() const;
};

// Parses "a.b.c.d:0xhex"; nothing when the text is not of that form.
std::optional<LoggedId> parse_logged_id(const std::string& text);

struct LogEntry {
  Clock::time_point time{};
  std::string text{};  // without the time stamp; continuation lines joined with '\n'
};

// One "My New Group ID = ... and is Stable/Unstable." report.
struct GroupReport {
  Clock::time_point time{};
  LoggedId group{};
  bool stable = false;
  LoggedId leader{}, successor{}, upstream{}, downstream{}, me{};
};

// A leader's proposal of a new membership ("Sending PTC to new membership:"
// and its member lines).
struct Proposal {
  Clock::time_point time{};
  std::vector<LoggedId> members{};
  bool has_address(const std::string& address) const;
};

// The time of a service-log time stamp "MM/DD HH:MM:SS.mmm" in local time, in
// the year that puts it nearest to now; nothing when it is not one.
std::optional<Clock::time_point> parse_log_time(const std::string& stamp);

// The service logs of one daemon's log directory, every file the daemon wrote
// there (one per start, and the ".bak" of a wrapped file), read incrementally.
// Not thread-safe; one reader per directory.
class ServiceLog {
 public:
  explicit ServiceLog(std::filesystem::path log_dir);

  // Reads what was appended since the last call; cheap when nothing was.
  void refresh();

  // Every entry read so far, in the order of their time stamps (files of
  // successive starts follow each other). The last entry of a file may still
  // grow; it is parsed again at the next refresh.
  const std::vector<LogEntry>& entries();
  // The group reports among them, oldest first.
  std::vector<GroupReport> group_reports(Clock::time_point since = {});
  std::optional<GroupReport> latest_group_report();
  // The latest report of the group of the daemon's adapter at `my_address`
  // (its "I am" line): with several networks each has its own reports.
  std::optional<GroupReport> latest_group_report(const std::string& my_address);
  // The proposals this daemon sent as leader, oldest first.
  std::vector<Proposal> proposals(Clock::time_point since = {});
  // Times of entries whose text matches the pattern, at or after `since`.
  std::vector<Clock::time_point> times_of(const std::regex& pattern, Clock::time_point since = {});
  std::optional<Clock::time_point> first_time_of(const std::regex& pattern, Clock::time_point since = {});

  const std::filesystem::path& directory() const { return dir_; }

 private:
  struct File {
    std::uintmax_t offset = 0;
    std::string partial{};                // bytes after the last newline
    std::vector<LogEntry> entries{};      // complete entries
    std::optional<LogEntry> open_entry{}; // the last one, which may still grow
  };
  void read_file(const std::filesystem::path& path, File& f);
  void rebuild();

  std::filesystem::path dir_;
  std::map<std::string, File> files_;
  std::vector<LogEntry> merged_;
  bool dirty_ = true;
};

// Is `name` the name of a service log file ("pulsar.DD.HHMMSS", maybe with
// ".bak"), not a user log or a module log?
bool is_service_log_name(const std::string& name);

// Parses a group report from an entry's text; nothing for other entries.
std::optional<GroupReport> parse_group_report(const LogEntry& entry);
std::optional<Proposal> parse_proposal(const LogEntry& entry);

}  // namespace topo_test
