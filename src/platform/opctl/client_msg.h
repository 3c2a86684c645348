// Messages between libopctl (and the tool) and the master, one exchange per
// SOCK_SEQPACKET connection to the master socket. Host byte order (the
// connection never leaves the machine), fields at fixed offsets.
//
// Request, 64-byte header then body_len bytes:
//   0 magic u32 0x4F504351  4 version u16 (1)  6 command u16
//   8 pid i32  12 stop_type i16  14 flags i16 (bit 0: start as well)
//   16 cont i32  20 reply_room i16  22 reserved u16
//   24 name char[32] (NUL-terminated)  56 body_len u32  60 reserved u32
// Answer, 24-byte header then body_len bytes; the master sends any number of
// packet answers (kind 1, 2) and then one final answer (kind 0):
//   0 magic u32 0x4F504352  4 version u16 (1)  6 kind u16
//   8 rc i32  12 cont i32  16 body_len u32  20 reserved u32
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opctl {

constexpr uint32_t kRequestMagic = 0x4F504351;
constexpr uint32_t kAnswerMagic = 0x4F504352;
constexpr uint16_t kClientMsgVersion = 1;
constexpr size_t kRequestHeaderSize = 64;
constexpr size_t kAnswerHeaderSize = 24;
constexpr size_t kMaxBody = 8192;
constexpr size_t kMaxClientMsg = kRequestHeaderSize + kMaxBody;

enum class Command : uint16_t {
  kPing = 1,
  kStatus = 2,    // name/pid, cont, reply_room -> final: entries (100 bytes each), cont
  kStop = 3,      // name/pid, stop_type -> final: the daemon's opctlrep when there is one
  kStart = 4,     // name, body "env\0args\0" -> final rc = pid
  kRequest = 5,   // name/pid, flags, body subreq+data -> packets, final: opctlrep
  kDefine = 6,    // body: one definition record
  kRemove = 7,    // name
  kList = 8,      // name ("" all) -> one packet per definition record, final
  kShutdown = 9,  // -> final, then the master stops every subsystem and exits
};

enum class AnswerKind : uint16_t { kFinal = 0, kInfo = 1, kStatus = 2 };

struct ClientRequest {
  Command command = Command::kPing;
  int32_t pid = 0;
  int16_t stop_type = 0;
  int16_t flags = 0;
  int32_t cont = 0;
  int16_t reply_room = 0;
  std::string name;  // at most 31 bytes; may start with 0x01 (group)
  std::vector<uint8_t> body;
};

struct ClientAnswer {
  AnswerKind kind = AnswerKind::kFinal;
  int32_t rc = 0;
  int32_t cont = 0;
  std::vector<uint8_t> body;
};

std::vector<uint8_t> encode_request(const ClientRequest& req);
// False (with why) for a short, oversized or inconsistent message.
bool decode_request(const uint8_t* data, size_t len, ClientRequest* req, std::string* why);
std::vector<uint8_t> encode_answer(const ClientAnswer& ans);
bool decode_answer(const uint8_t* data, size_t len, ClientAnswer* ans, std::string* why);

}  // namespace opctl
