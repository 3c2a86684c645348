// A table of SCSI generic devices standing in for real ones behind the SCSI
// module's system-call seam: each device has an address, an optional open
// error, a queue of answers to SG_IO requests and of results of resets; every
// call is logged ("open /dev/sg1 rw", "io /dev/sg1 0x56", "reset /dev/sg1 2",
// "pause 50", "close /dev/sg1", "id /dev/sg1") so a test sees what reached
// which device. One table per process (the seam is global); install() in a
// fixture's SetUp, uninstall() in its TearDown.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tiebreaker/tb_scsi.h"

namespace fakescsi {

struct Answer {
  int err = 0;                  // the request call fails with this errno
  unsigned char masked = 0;     // masked status
  unsigned char sense_key = 0;  // sense byte 2 (low four bits)
  unsigned char asc = 0;        // sense byte 12
  unsigned short host = 0, driver = 0;
  std::vector<unsigned char> sense;  // raw sense bytes, when given (fuzzing)
};

inline Answer good() { return {}; }
inline Answer status(unsigned char masked) {
  Answer a;
  a.masked = masked;
  return a;
}
inline Answer conflict() { return status(0x0c); }
inline Answer check_condition(unsigned char key, unsigned char asc) {
  Answer a = status(0x01);
  a.sense_key = key;
  a.asc = asc;
  return a;
}
inline Answer reset_reported() { return check_condition(0x06, 0x29); }
inline Answer call_fails(int e) {
  Answer a;
  a.err = e;
  return a;
}
inline Answer host_error() {
  Answer a;
  a.host = 0x07;
  return a;
}

struct Device {
  int host = 0, chan = 0, id = 0, lun = 0;
  int open_errno = 0;    // every open fails with it
  int id_errno = 0;      // SG_GET_SCSI_ID fails with it
  std::deque<Answer> answers;
  Answer otherwise;      // once the queue is empty
  std::deque<int> resets;  // errno of each reset, 0 success
  int resets_otherwise = 0;
};

inline Device at(int host, int chan, int id, int lun) {
  Device d;
  d.host = host;
  d.chan = chan;
  d.id = id;
  d.lun = lun;
  return d;
}

struct Table {
  std::map<std::string, Device> devices;  // by path; a path not here does not exist
  std::map<int, std::string> open_fds;
  std::vector<std::string> log;
  int next_fd = 100;
  int close_errno = 0;  // the next close fails with it (once)

  static Table*& current() {
    static Table* t = nullptr;
    return t;
  }
  Device& dev(int n) { return devices["/dev/sg" + std::to_string(n)]; }
  void clear_log() { log.clear(); }
  std::vector<std::string> log_of(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }

  static std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v);
    return b;
  }

  static int open(const char* path, int flags) {
    Table& t = *current();
    t.log.push_back(std::string("open ") + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " ro"));
    auto it = t.devices.find(path);
    if (it == t.devices.end()) return errno = ENOENT, -1;
    if (it->second.open_errno) return errno = it->second.open_errno, -1;
    int fd = t.next_fd++;
    t.open_fds[fd] = path;
    return fd;
  }
  static int close(int fd) {
    Table& t = *current();
    t.log.push_back("close " + t.open_fds[fd]);
    if (t.close_errno) {
      errno = t.close_errno;
      t.close_errno = 0;
      return -1;
    }
    t.open_fds.erase(fd);
    return 0;
  }
  static Device* device_of(int fd) {
    Table& t = *current();
    auto it = t.open_fds.find(fd);
    if (it == t.open_fds.end()) return nullptr;
    auto d = t.devices.find(it->second);
    return d == t.devices.end() ? nullptr : &d->second;
  }
  static int get_scsi_id(int fd, sg_scsi_id* id) {
    Table& t = *current();
    t.log.push_back("id " + t.open_fds[fd]);
    Device* d = device_of(fd);
    if (!d) return errno = EBADF, -1;
    if (d->id_errno) return errno = d->id_errno, -1;
    std::memset(id, 0, sizeof *id);
    id->host_no = d->host;
    id->channel = d->chan;
    id->scsi_id = d->id;
    id->lun = d->lun;
    return 0;
  }
  static int sg_io(int fd, sg_io_hdr* h) {
    Table& t = *current();
    Device* d = device_of(fd);
    t.log.push_back("io " + t.open_fds[fd] + " " + hex(h->cmdp ? h->cmdp[0] : 0));
    if (!d) return errno = EBADF, -1;
    Answer a = d->otherwise;
    if (!d->answers.empty()) {
      a = d->answers.front();
      d->answers.pop_front();
    }
    if (a.err) return errno = a.err, -1;
    h->masked_status = a.masked;
    h->status = static_cast<unsigned char>(a.masked << 1);
    h->host_status = a.host;
    h->driver_status = a.driver;
    unsigned char* sb = h->sbp;
    if (!a.sense.empty()) {
      std::size_t n = std::min<std::size_t>(a.sense.size(), h->mx_sb_len);
      std::memcpy(sb, a.sense.data(), n);
      h->sb_len_wr = static_cast<unsigned char>(n);
    } else if (a.masked == 0x01 && h->mx_sb_len >= 13) {
      sb[0] = 0x70;
      sb[2] = a.sense_key;
      sb[12] = a.asc;
      h->sb_len_wr = 18;
    }
    return 0;
  }
  static int reset(int fd, int how) {
    Table& t = *current();
    Device* d = device_of(fd);
    t.log.push_back("reset " + t.open_fds[fd] + " " + std::to_string(how));
    if (!d) return errno = EBADF, -1;
    int e = d->resets_otherwise;
    if (!d->resets.empty()) {
      e = d->resets.front();
      d->resets.pop_front();
    }
    if (e) return errno = e, -1;
    return 0;
  }
  static void pause_ms(unsigned ms) { current()->log.push_back("pause " + std::to_string(ms)); }

  void install() {
    static const tb_scsi_syscalls calls = {open, close, get_scsi_id, sg_io, reset, pause_ms};
    current() = this;
    tb_scsi_set_syscalls(&calls);
  }
  void uninstall() {
    tb_scsi_set_syscalls(nullptr);
    current() = nullptr;
  }
};

}  // namespace fakescsi
