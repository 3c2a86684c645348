#include "nodefleetd/pollers/fping_poll.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/private_files.h"
#include "nodefleetd/pollers/fping_output.h"

namespace nodefleet {

namespace {

constexpr const char* kListName = "fpinglist";

// /usr/sbin/fping, or /usr/bin/fping where only that one is there (Debian's
// package puts it there).
std::string fping_setting() {
  const char* p = std::getenv("KZ_NODEFLEET_FPING");
  if (p && *p) return p;
  if (::access("/usr/sbin/fping", X_OK) != 0 && ::access("/usr/bin/fping", X_OK) == 0) return "/usr/bin/fping";
  return "/usr/sbin/fping";
}

}  // namespace

FpingClass::FpingClass(std::string fping, std::string dir)
    : fping_(fping.empty() ? fping_setting() : std::move(fping)),
      dir_(dir.empty() ? private_dir() : std::move(dir)),
      listFile_(dir_.empty() ? "" : dir_ + "/" + kListName),
      runner_(0x800) {}

FpingClass::~FpingClass() {
  if (!listFile_.empty()) ::unlink(listFile_.c_str());
}

bool FpingClass::acceptableName(const char* name) {
  if (!name || !*name) return false;
  std::size_t n = std::strlen(name);
  if (n > kMaxName) return false;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool FpingClass::addEntry(const char* name) {
  if (!acceptableName(name)) {
    trace_error("FpingClass: \"%.64s\" is not a name the poll takes", name ? name : "");
    return false;
  }
  std::lock_guard<std::mutex> l(hostListMutex_);
  hosts_.push_back({name, kStatusUnknown});
  return true;
}

void FpingClass::addHosts(const strent* names) {
  bool any = false;
  for (; names; names = names->next) any |= addEntry(names->str);
  if (any) writeListToFile();
}

void FpingClass::addHost(const char* name) {
  if (addEntry(name)) writeListToFile();
}

void FpingClass::removeHost(const char* name) {
  if (!name) return;
  bool removed = false;
  {
    std::lock_guard<std::mutex> l(hostListMutex_);
    for (auto it = hosts_.begin(); it != hosts_.end();) {
      if (it->name == name) {
        it = hosts_.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  if (removed) writeListToFile();
}

int FpingClass::isHostInList(const char* name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> l(hostListMutex_);
  for (const HostEntry& h : hosts_)
    if (h.name == name) return 1;
  return 0;
}

unsigned FpingClass::getHostStatus(const char* name) {
  if (!name) return kStatusUnknown;
  std::lock_guard<std::mutex> l(hostListMutex_);
  for (const HostEntry& h : hosts_)
    if (h.name == name) return h.status;
  return kStatusUnknown;
}

int FpingClass::setPingTimeOut(int ms) {
  timeoutMs_ = ms;
  return 0;
}

void FpingClass::writeListToFile() {
  std::lock_guard<std::mutex> f(hostFileMutex_);
  std::lock_guard<std::mutex> l(hostListMutex_);
  int fd = open_private_write(dir_, kListName);
  if (fd < 0) {
    trace_error("FpingClass: the list file in \"%s\" cannot be written", dir_.c_str());
    return;
  }
  std::string text;
  for (const HostEntry& h : hosts_) text += h.name + "\n";
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w <= 0) break;
    off += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

strent* FpingClass::updateStatusAndRetChanges() {
  {
    std::lock_guard<std::mutex> l(hostListMutex_);
    if (hosts_.empty()) return nullptr;
  }
  int code = 127;
  std::string text;
  if (!listFile_.empty() && ::access(fping_.c_str(), X_OK) == 0) {
    std::lock_guard<std::mutex> f(hostFileMutex_);
    std::string fileArg = "-f" + listFile_;
    std::string timeArg = "-t" + std::to_string(timeoutMs_);
    const char* argv[] = {fping_.c_str(), fileArg.c_str(), timeArg.c_str(), "-u", nullptr};
    char* out = nullptr;
    char* err = nullptr;
    code = runner_.Execute(const_cast<char* const*>(argv), nullptr,
                           norq_base::CCOMMAND_CAPTURE_STDOUT | norq_base::CCOMMAND_CAPTURE_STDERR, &out, &err);
    if (out) text += out;
    if (err) text += err;
    std::free(out);
    std::free(err);
  }
  bool anyLine = false;
  std::set<std::string> silent = fping_silent_targets(text, &anyLine);
  strent* head = nullptr;
  strent* tail = nullptr;
  auto changed = [&](const std::string& name) {
    strent* e = createstrent(name.c_str());
    if (!e) return false;
    if (tail)
      tail->next = e;
    else
      head = e;
    tail = e;
    return true;
  };
  std::lock_guard<std::mutex> l(hostListMutex_);
  for (HostEntry& h : hosts_) {
    unsigned next = h.status;
    if (static_cast<unsigned>(code) > 2) {
      next = kStatusUnknown;
    } else if (text.empty()) {
      next = 1;
    } else if (anyLine) {
      next = silent.count(h.name) ? 0 : 1;
    }
    // A change that cannot be told keeps the old status: the next poll
    // finds it again, where dropping it would leave the node's status wrong.
    if (next != h.status && changed(h.name)) h.status = next;
  }
  return head;
}

}  // namespace nodefleet
