// Helpers of the packet signing tests: a private directory, typed key files
// written through the message security library, daemon packets encoded as they
// travel, and hooks that record what signing reports and let a test set the
// clock and the refresh's quiescent state.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_mss/mss.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/protocol/packet_codec.h"
#include "pulsard/signing/signing_hooks.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace signtest {

using Bytes = std::vector<std::uint8_t>;

using TempDir = kz::test::TempDir;

// A typed key of its own, released with the object.
struct OwnedKey {
  sec_key_s key{};
  OwnedKey() = default;
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;
  ~OwnedKey() { sec_release_typed_key(&key); }
};

// Adds a new random key of type with version to the key file at path (created
// when missing). The key's bytes are returned in out when given. 0 or the
// library's code.
inline int add_key(const std::string& path, std::uint32_t type, int version, OwnedKey* out = nullptr) {
  OwnedKey k, pub;
  int rc = sec_generate_typed_key(type, &k.key, &pub.key);
  if (rc != 0) return rc;
  k.key.version = version;
  rc = sec_write_typed_key(path.c_str(), &k.key);
  if (rc == 0 && out != nullptr) {
    sec_buffer_s b{0, nullptr};
    if (sec_marshal_typed_key(&k.key, &b) == 0) {
      sec_unmarshal_typed_key(&b, &out->key);
      std::free(b.value);
    }
  }
  return rc;
}

// Writes a key file with one new key of type per version.
inline int write_key_file(const std::string& path, std::uint32_t type, const std::vector<int>& versions) {
  for (int v : versions)
    if (int rc = add_key(path, type, v); rc != 0) return rc;
  return 0;
}

inline void copy_file(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// One encoded daemon packet with room behind it for a signature.
struct Wire {
  Bytes buf;
  std::size_t n = 0;
  std::uint8_t* data() { return buf.data(); }
  std::size_t capacity() const { return buf.size(); }
  Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + static_cast<long>(n)); }
};

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return b;
}

// A daemon packet of kind with body, built at build_time, as a sender of the
// given byte order writes it.
inline Wire make_packet(std::int32_t kind, const Bytes& body, std::uint32_t build_time,
                        ByteOrder order = kHostOrder, std::size_t room = 1024) {
  packet_str p{};
  p.kind = kind;
  p.len = static_cast<std::int32_t>(body.size());
  p.vers = version{1, 14};
  p.from_id = GSid_t{{0x0A00000Bu, 0x08000011u}};
  p.from_group = GSgid_t{{0x0A00000Bu, 0x08000022u}};
  p.to_id = GSid_t{{0x0A00000Cu, 0x08000033u}};
  p.to_group = GSgid_t{{0x0A00000Bu, 0x08000022u}};
  p.requestor = 0x0A00000Bu;
  p.reserved = build_time;
  p.status = 1;
  p.origin.server = packet_origin_server{77, 0, 5};
  if (!body.empty()) std::memcpy(p.message, body.data(), body.size());
  Wire w;
  w.buf.assign(PACKET_HEADER_SIZE + body.size() + room, 0);
  w.n = encode_packet(p, order, w.buf.data(), w.buf.size());
  return w;
}

// A fixed moment; tests move the clock from it.
inline constexpr std::int64_t kNow = 1700000000;

class RecordingHooks : public SigningHooks {
 public:
  struct Message {
    int catalog;
    std::string text;
  };
  void info(int catalog, const std::string& text) override { messages.push_back({catalog, text}); }
  void error(const char*, int catalog, const std::string& text) override { messages.push_back({catalog, text}); }
  std::string error_log(const char* name, const std::vector<std::string>& details) override {
    error_logs.emplace_back(name, details);
    return "ffdc-1";
  }
  void exit_daemon(int code) override { exit_codes.push_back(code); }
  bool is_in_quiescent_state() override { return quiescent; }
  std::int64_t now_seconds() override { return clock; }
  void pin_shm_segment(int id) override { pinned.push_back(id); }

  // The texts of the messages of catalog number n.
  std::vector<std::string> texts(int n) const {
    std::vector<std::string> out;
    for (const Message& m : messages)
      if (m.catalog == n) out.push_back(m.text);
    return out;
  }
  bool saw(int n) const { return !texts(n).empty(); }
  std::string all_text() const {
    std::string s;
    for (const Message& m : messages) s += m.text;
    return s;
  }

  std::vector<Message> messages;
  std::vector<std::pair<std::string, std::vector<std::string>>> error_logs;
  std::vector<int> exit_codes;
  std::vector<int> pinned;
  std::int64_t clock = kNow;
  bool quiescent = false;
};

// A path in dir whose ftok key for the security record names no segment now, so
// that parallel tests never share one.
inline std::string unused_socket_path(const TempDir& dir) {
  for (int i = 0; i < 64; ++i) {
    std::string path = dir.file("server_socket." + std::to_string(i));
    std::ofstream(path).put('\n');
    const key_t key = ::ftok(path.c_str(), 'p');
    if (key != static_cast<key_t>(-1) && ::shmget(key, 0, 0) == -1) return path;
    std::filesystem::remove(path);
  }
  return {};
}

}  // namespace signtest
