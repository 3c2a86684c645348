// A stand-in for the service-processor access library, for the tests of
// cmoscfg: a service processor with a 128-byte EEPROM and values selected by
// command bytes, kept in a state file so that one test can look at what a
// cmoscfg process left there.
//   FAKE_KRADRV_STATE   the state file: "eeprom <256 hex digits>" and
//                       "value <command hex> <data hex>" lines
//   FAKE_KRADRV_LOG     every request appended as a line of hex bytes (its
//                       declared length: 6 + command bytes + data bytes)
//   FAKE_KRADRV_ABSENT  set: OpenSPDriver fails (no service processor)
//   FAKE_KRADRV_FAIL    set: SystemDataIO fails
// EEPROM writes (command 0Ah 05h) are taken only after the opening requests
// (04h 03h 06h with 01h, then 05h 06h with 01h in its data byte) and stored
// by the commit (0Ah 04h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bios/cmoscfg/platform/sp_driver_abi.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct State {
  unsigned char eeprom[128] = {};
  std::map<std::string, Bytes> values;
};

std::string hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

Bytes unhex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

const char* state_file() {
  const char* f = std::getenv("FAKE_KRADRV_STATE");
  return f ? f : "/dev/null";
}

State load() {
  State st;
  std::ifstream in(state_file());
  std::string kind, a, b;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    l >> kind >> a;
    if (kind == "eeprom") {
      Bytes e = unhex(a);
      std::memcpy(st.eeprom, e.data(), std::min<std::size_t>(e.size(), 128));
    } else if (kind == "value") {
      b.clear();
      l >> b;
      st.values[a] = unhex(b);
    }
  }
  return st;
}

void save(const State& st) {
  std::ofstream out(state_file(), std::ios::trunc);
  out << "eeprom " << hex(st.eeprom, 128) << "\n";
  for (const auto& [k, v] : st.values) out << "value " << k << " " << hex(v.data(), v.size()) << "\n";
}

// The EEPROM opening sequence of this process.
int opened = 0;
unsigned char pending[128];

}  // namespace

extern "C" int OpenSPDriver(int* handle, unsigned long, unsigned long) {
  if (std::getenv("FAKE_KRADRV_ABSENT")) return 1;
  *handle = 7;
  return 0;
}

extern "C" int SystemDataIO(int handle, unsigned char* r, unsigned long) {
  if (handle != 7 || std::getenv("FAKE_KRADRV_FAIL")) return -1;
  unsigned n = r[1], m = r[2];
  if (const char* log = std::getenv("FAKE_KRADRV_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", hex(r, 6 + n + m).c_str());
      std::fclose(f);
    }
  }
  const unsigned char* cmd = r + 6;
  const unsigned char* data = r + 6 + n;
  State st = load();
  auto answer = [&](unsigned char status, const Bytes& d) {
    r[2] = static_cast<unsigned char>(d.size());
    r[4] = status;
    std::memcpy(r + 6 + n, d.data(), d.size());
    return 0;
  };
  bool write = r[0] == 0;
  if (n == 3 && cmd[0] == 0x04 && cmd[1] == 0x03 && cmd[2] == 0x06) {
    if (m == 1 && data[0] == 0x01) opened = 1, std::memcpy(pending, st.eeprom, 128);
    if (m == 1 && data[0] == 0x05) opened = 0;
    return answer(0, {});
  }
  if (n == 2 && cmd[0] == 0x05 && cmd[1] == 0x06) {
    if (m == 1 && data[0] == 0x01 && opened == 1) opened = 2;
    return answer(0, {});
  }
  if (n == 2 && cmd[0] == 0x0A && cmd[1] == 0x05) {
    unsigned w = data[0] | data[1] << 8;
    if (w >= 64) return answer(1, {});
    if (!write) {
      r[2] = 2;
      r[4] = 0;
      r[8] = st.eeprom[2 * w];
      r[9] = st.eeprom[2 * w + 1];
      return 0;
    }
    if (opened != 2 || m < 6) return answer(1, {});
    pending[2 * w] = data[4];
    pending[2 * w + 1] = data[5];
    return answer(0, {});
  }
  if (n == 2 && cmd[0] == 0x0A && cmd[1] == 0x04) {
    if (opened == 2) {
      std::memcpy(st.eeprom, pending, 128);
      save(st);
    }
    return answer(0, {});
  }
  std::string key = hex(cmd, n);
  if (write) {
    st.values[key] = Bytes(data, data + m);
    save(st);
    return answer(0, {});
  }
  auto v = st.values.find(key);
  if (v == st.values.end()) return answer(1, {});
  return answer(0, v->second);
}

extern "C" int CloseSPDriver(int, unsigned long) { return 0; }
