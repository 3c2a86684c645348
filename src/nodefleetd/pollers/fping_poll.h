// The reachability poll: the host names (or addresses) of the managed nodes
// that only answer pings, each with its last status (1 reachable, 0 not, 127
// unknown, the status of every name when it is added), kept in a list file of
// the manager's private directory that one fping run reads per poll: a list
// root truncates and rewrites in /tmp could be planted or linked by any local
// user, and fping takes whichever path it is given.
//
// Names are refused (not added, traced) when they could add a target of their
// own to the list file or do not fit a host name: empty, longer than
// kMaxName, or holding a blank or control character.
//
// fping is /usr/sbin/fping, or /usr/bin/fping where only that one exists (as
// Debian installs it: without it every polled node would read 127), or the
// test-only "KZ_NODEFLEET_FPING" (checked at the manager's start),
// run as root without a shell: "<fping> -f<list file> -t<timeout ms> -u".
// Its exit codes 0 to 2 are answers; a missing program or any other code makes
// every name unknown.
//
// Threads: the poll runs on a schedule thread while names are added, removed
// and looked up on request threads. The list's mutex guards the names, the
// file's mutex the list file and the run of fping (taken first when both are
// held); no callback is called under either.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nodefleetd/common/cmd_exec.h"
#include "nodefleetd/common/strent.h"

namespace nodefleet {

class FpingClass {
 public:
  static constexpr std::size_t kMaxName = 255;
  static constexpr unsigned kStatusUnknown = 127;

  // `fping` and `dir` empty: the setting and the private directory.
  explicit FpingClass(std::string fping = "", std::string dir = "");
  ~FpingClass();
  FpingClass(const FpingClass&) = delete;
  FpingClass& operator=(const FpingClass&) = delete;

  void addHosts(const strent* names);
  void addHost(const char* name);
  // Removes every entry of the name; the file is rewritten only when one went.
  void removeHost(const char* name);
  int isHostInList(const char* name);
  // The first entry's status, 127 when the name is not polled.
  unsigned getHostStatus(const char* name);
  int setPingTimeOut(int ms);

  // One poll: the names whose status changed, in list order (a new list the
  // caller frees with freestrlst), or null.
  strent* updateStatusAndRetChanges();

  const std::string& listFile() const { return listFile_; }
  const std::string& program() const { return fping_; }
  static bool acceptableName(const char* name);

 private:
  struct HostEntry {
    std::string name;
    unsigned status;
  };
  bool addEntry(const char* name);
  void writeListToFile();

  std::string fping_, dir_, listFile_;
  int timeoutMs_ = 500;
  CmdExec runner_;
  std::mutex hostFileMutex_;
  std::mutex hostListMutex_;
  std::vector<HostEntry> hosts_;
};

}  // namespace nodefleet
