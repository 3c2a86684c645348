/*
 * Turns requests and answers into flat byte messages and back. Each encoder sizes a zero-filled
 * buffer once and writes fields at fixed offsets, so gaps and reserved fields go out as zero. Each
 * decoder checks size, magic, version and body length before it touches its output, so a false
 * return sets the reason and leaves the request or answer as it was. The offsets must stay the
 * same in the encoder and decoder of a pair.
 */
#include "platform/opctl/client_msg.h"

#include <cstring>

namespace opctl {

namespace {
// Copies with memcpy because a field's address need not be aligned for T. There is no bounds
// check: the caller must have sized the buffer to at least off + sizeof v.
template <typename T>
void put(std::vector<uint8_t>& out, size_t off, T v) {
  std::memcpy(out.data() + off, &v, sizeof v);
}
template <typename T>
T get(const uint8_t* in, size_t off) {
  T v;
  std::memcpy(&v, in + off, sizeof v);
  return v;
}
}  // namespace

std::vector<uint8_t> encode_request(const ClientRequest& req) {
  std::vector<uint8_t> out(kRequestHeaderSize + req.body.size(), 0);
  put<uint32_t>(out, 0, kRequestMagic);
  put<uint16_t>(out, 4, kClientMsgVersion);
  put<uint16_t>(out, 6, static_cast<uint16_t>(req.command));
  put<int32_t>(out, 8, req.pid);
  put<int16_t>(out, 12, req.stop_type);
  put<int16_t>(out, 14, req.flags);
  put<int32_t>(out, 16, req.cont);
  put<int16_t>(out, 20, req.reply_room);
  // At most 31 of the 32 name bytes are written, so the last one keeps the buffer's zero and
  // decode_request finds its terminator.
  std::memcpy(out.data() + 24, req.name.data(), req.name.size() < 31 ? req.name.size() : 31);
  put<uint32_t>(out, 56, static_cast<uint32_t>(req.body.size()));
  if (!req.body.empty()) std::memcpy(out.data() + kRequestHeaderSize, req.body.data(), req.body.size());
  return out;
}

bool decode_request(const uint8_t* data, size_t len, ClientRequest* req, std::string* why) {
  if (len < kRequestHeaderSize || len > kMaxClientMsg) {
    *why = "request of " + std::to_string(len) + " bytes";
    return false;
  }
  if (get<uint32_t>(data, 0) != kRequestMagic || get<uint16_t>(data, 4) != kClientMsgVersion) {
    *why = "bad request magic or version";
    return false;
  }
  uint32_t body_len = get<uint32_t>(data, 56);
  // The subtraction cannot wrap after the size check above. A 69-byte message must say 5 here; a
  // cut or padded one is refused.
  if (body_len != len - kRequestHeaderSize) {
    *why = "request body length does not match";
    return false;
  }
  const void* nul = std::memchr(data + 24, 0, 32);
  if (!nul) {
    *why = "subsystem name not terminated";
    return false;
  }
  req->command = static_cast<Command>(get<uint16_t>(data, 6));
  req->pid = get<int32_t>(data, 8);
  req->stop_type = get<int16_t>(data, 12);
  req->flags = get<int16_t>(data, 14);
  req->cont = get<int32_t>(data, 16);
  req->reply_room = get<int16_t>(data, 20);
  req->name.assign(reinterpret_cast<const char*>(data + 24),
                   static_cast<const uint8_t*>(nul) - (data + 24));
  req->body.assign(data + kRequestHeaderSize, data + len);
  return true;
}

std::vector<uint8_t> encode_answer(const ClientAnswer& ans) {
  std::vector<uint8_t> out(kAnswerHeaderSize + ans.body.size(), 0);
  put<uint32_t>(out, 0, kAnswerMagic);
  put<uint16_t>(out, 4, kClientMsgVersion);
  put<uint16_t>(out, 6, static_cast<uint16_t>(ans.kind));
  put<int32_t>(out, 8, ans.rc);
  put<int32_t>(out, 12, ans.cont);
  put<uint32_t>(out, 16, static_cast<uint32_t>(ans.body.size()));
  if (!ans.body.empty()) std::memcpy(out.data() + kAnswerHeaderSize, ans.body.data(), ans.body.size());
  return out;
}

bool decode_answer(const uint8_t* data, size_t len, ClientAnswer* ans, std::string* why) {
  if (len < kAnswerHeaderSize || len > kAnswerHeaderSize + kMaxBody) {
    *why = "answer of " + std::to_string(len) + " bytes";
    return false;
  }
  if (get<uint32_t>(data, 0) != kAnswerMagic || get<uint16_t>(data, 4) != kClientMsgVersion) {
    *why = "bad answer magic or version";
    return false;
  }
  uint16_t kind = get<uint16_t>(data, 6);
  // Kinds above 2 are refused before the cast, so ans->kind ends up as one of the named values.
  if (kind > 2 || get<uint32_t>(data, 16) != len - kAnswerHeaderSize) {
    *why = "inconsistent answer header";
    return false;
  }
  ans->kind = static_cast<AnswerKind>(kind);
  ans->rc = get<int32_t>(data, 8);
  ans->cont = get<int32_t>(data, 12);
  ans->body.assign(data + kAnswerHeaderSize, data + len);
  return true;
}

}  // namespace opctl
