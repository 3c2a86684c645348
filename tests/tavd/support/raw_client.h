// A client of the monitoring daemon that writes the protocol by hand, so a
// test can send what the client library never would (broken framing,
// tampered signatures, groups cut short) and see how the daemon answers.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_locale.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "platform/kz_sec/kz_sec.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/setup_records.h"
#include "proto/tav_client/signature_blocks.h"
#include "tests/tavd/support/tavd_node.h"

namespace tavdtest {

using tavp::Bytes;

inline Bytes c_locale() {
  tavp::LocaleInfo li;
  li.fields = {"C", "C", "C", "C", "C", "C", "."};
  return tavp::encode_locale_info(li, kHostOrder);
}

inline Bytes signature(sec_context_t ctx, const std::uint8_t* p, std::size_t n) {
  sec_buffer_s in{static_cast<std::int32_t>(n), const_cast<std::uint8_t*>(p)}, sig{};
  Bytes out;
  if (sec_sign_data_v(ctx, &in, 1, &sig) == 0)
    out.assign(static_cast<std::uint8_t*>(sig.value), static_cast<std::uint8_t*>(sig.value) + sig.length);
  sec_release_buffer(&sig);
  return out;
}

class RawClient {
 public:
  explicit RawClient(int fd) : fd_(fd) {}
  explicit RawClient(const std::string& path) : fd_(connect_local(path)) {}
  ~RawClient() {
    if (ctx_) sec_end_context(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool signing() const { return signing_; }
  std::uint32_t next_id() { return ++id_; }

  bool send_bytes(const Bytes& b) const {
    std::size_t at = 0;
    while (at < b.size()) {
      ssize_t w = ::send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (w <= 0) return false;
      at += static_cast<std::size_t>(w);
    }
    return true;
  }

  // A command group of the records with the next sequence number; signed when
  // signing is in force (tamper: flip a bit of the group after signing).
  Bytes group(const std::vector<Bytes>& records, std::uint8_t version = 0, std::uint16_t flags = 0) {
    seq_ = tavp::next_seq(seq_);
    return tavp::build_group(tavp::kKindCommand, flags, seq_, version ? version : version_, records, kHostOrder);
  }
  // ordered: the group's ordered flag (all commands or none).
  bool send_group(const std::vector<Bytes>& records, bool tamper = false, bool ordered = false) {
    Bytes g = group(records, 0, ordered ? tavp::kGroupOrdered : 0);
    Bytes out;
    if (signing_) {
      std::uint32_t first = load_u32(g.data() + tavp::kOffFirstOff, kHostOrder);
      out = tavp::encode_sig_blocks(signature(ctx_, g.data(), 32), signature(ctx_, g.data() + first, g.size() - first));
    }
    if (tamper) g.back() ^= 0x01;
    out.insert(out.end(), g.begin(), g.end());
    return send_bytes(out);
  }

  // One response group's records, or nothing when the daemon closed the
  // connection (or sent nothing) within the time.
  std::optional<std::vector<Bytes>> read_group(std::chrono::milliseconds limit = 5s) {
    Bytes sig1, sig2;
    if (signing_) {
      std::uint8_t head[4];
      if (!read_exact(head, 4, limit)) return std::nullopt;
      int n = tavp::decode_sig_block_head(head, tavp::kSigFirstMark);
      if (n < 0) return std::nullopt;
      sig1.resize(static_cast<std::size_t>(n));
      if (!read_exact(sig1.data(), sig1.size(), limit) || !read_exact(head, 4, limit)) return std::nullopt;
      int m = tavp::decode_sig_block_head(head, tavp::kSigSecondMark);
      if (m < 0) return std::nullopt;
      sig2.resize(static_cast<std::size_t>(m));
      if (!read_exact(sig2.data(), sig2.size(), limit)) return std::nullopt;
    }
    Bytes g(32);
    if (!read_exact(g.data(), 32, limit)) return std::nullopt;
    std::uint32_t len = load_u32(g.data(), tavp::group_order(g.data()));
    if (len < 32 || len > (1u << 24)) return std::nullopt;
    g.resize(len);
    if (!read_exact(g.data() + 32, len - 32, limit)) return std::nullopt;
    if (signing_) {
      sec_buffer_s h{32, g.data()}, s1{static_cast<std::int32_t>(sig1.size()), sig1.data()};
      std::uint32_t first = load_u32(g.data() + tavp::kOffFirstOff, kHostOrder);
      sec_buffer_s b{static_cast<std::int32_t>(len - first), g.data() + first},
          s2{static_cast<std::int32_t>(sig2.size()), sig2.data()};
      last_signed_ok_ = sec_verify_data_v(ctx_, &h, 1, &s1) == 0 && sec_verify_data_v(ctx_, &b, 1, &s2) == 0;
    }
    last_group_ = g;
    std::vector<tavp::RecordRef> refs;
    if (!tavp::split_group(g.data(), g.size(), refs)) return std::nullopt;
    std::vector<Bytes> recs;
    for (const tavp::RecordRef& r : refs) recs.emplace_back(g.begin() + r.offset, g.begin() + r.offset + r.length);
    return recs;
  }
  const Bytes& last_group() const { return last_group_; }
  bool last_signed_ok() const { return last_signed_ok_; }

  // True when the daemon ends the connection within the time (reading and
  // dropping whatever it still sends).
  bool closed_within(std::chrono::milliseconds limit = 5s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r <= 0) return true;
    }
    return false;
  }

  // One set-up command: its answer.
  std::optional<tavp::SetupAnswer> ask(const Bytes& record) {
    if (!send_group({record})) return std::nullopt;
    auto recs = read_group();
    if (!recs || recs->size() != 1) return std::nullopt;
    tavp::SetupAnswer a;
    if (!tavp::decode_setup_answer((*recs)[0].data(), (*recs)[0].size(), kHostOrder, a)) return std::nullopt;
    return a;
  }

  // The negotiated set-up as far as `until` (3 after negotiation, 5 after
  // authentication, 6 after the protection check, 7 established). False at
  // the first step that fails.
  // locale: the client's locale record (default all "C").
  // options: the session options of the last step (1 local scope, 2 the peer domain).
  bool setup(unsigned until = 7, bool protect = false, std::vector<std::uint32_t> versions = {0x14, 0x13, 0x12, 0x11},
             const Bytes& locale = c_locale(), std::uint32_t options = 1) {
    auto a = ask(tavp::encode_start_session(next_id(), true, {}, std::nullopt, {}, kHostOrder));
    if (!a || a->error) return false;
    a = ask(tavp::encode_version_negotiation(next_id(), locale, versions, kHostOrder));
    if (!a || a->error) return false;
    version_ = static_cast<std::uint8_t>(a->word60);
    if (until <= 3) return true;
    sec_buffer_s mb{};
    sec_client_methods(SEC_F_LOCAL, &mb);
    Bytes methods(static_cast<std::uint8_t*>(mb.value), static_cast<std::uint8_t*>(mb.value) + mb.length);
    sec_release_buffer(&mb);
    a = ask(tavp::encode_auth_methods(next_id(), methods, kHostOrder));
    if (!a || a->error) return false;
    sec_buffer_s rec{static_cast<std::int32_t>(a->data.size()), a->data.data()}, tok{};
    if (sec_client_start(fd_, SEC_F_LOCAL | (protect ? SEC_F_PROTECT : 0), &rec, nullptr, &ctx_, &tok) != 0)
      return false;
    Bytes token(static_cast<std::uint8_t*>(tok.value), static_cast<std::uint8_t*>(tok.value) + tok.length);
    sec_release_buffer(&tok);
    a = ask(tavp::encode_authenticate(next_id(), token, kHostOrder));
    if (!a || a->error) return false;
    sec_buffer_s srv{static_cast<std::int32_t>(a->data.size()), a->data.data()}, nxt{};
    int complete = 0;
    if (sec_client_continue(ctx_, &srv, &nxt, &complete) != 0 || !complete) return false;
    if (until <= 5) return true;
    if (version_ >= 0x12) {
      a = ask(tavp::encode_protection_check(next_id(), protect, kHostOrder));
      if (!a || a->error) return false;
      signing_ = a->word56 == 1;
    }
    if (until <= 6) return true;
    tavp::SessionInfo si;
    si.pid = static_cast<std::uint32_t>(::getpid());
    si.client_string = "raw-client";
    si.options = options;
    a = ask(tavp::encode_session_info(next_id(), si, kHostOrder));
    return a && !a->error;
  }

 private:
  bool read_exact(std::uint8_t* p, std::size_t n, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t r = ::read(fd_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  int fd_;
  std::uint32_t seq_ = 0, id_ = 0;
  std::uint8_t version_ = 0x14;
  sec_context_t ctx_ = 0;
  bool signing_ = false;
  bool last_signed_ok_ = false;
  Bytes last_group_;
};

}  // namespace tavdtest
