#include "proto/tav_client/setup_records.h"

#include <cstring>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"

namespace tavp {

namespace {

// The client string a session keeps for its life (the status report shows
// it): every session of a user other than root could otherwise keep up to a
// whole group's 4 MiB, outside what the daemon's bounds count. Root's is cut
// the same way: the report's session lines show a program's description,
// which these bytes hold whole.
constexpr std::size_t kClientStringMax = 4095;

// A record under construction: a fixed part, then data pieces appended.
class RecordWriter {
 public:
  RecordWriter(std::uint32_t code_word, std::uint32_t id, std::size_t fixed, ByteOrder o) : rec_(fixed, 0), o_(o) {
    put32(kOffCmdCode, code_word);
    put32(kOffCmdId, id);
  }
  void put32(std::size_t off, std::uint32_t v) { store_u32(rec_.data() + off, v, o_); }
  // Appends bytes (aligned to 4) and returns their offset.
  std::uint32_t append(const void* p, std::size_t n) {
    std::size_t at = (rec_.size() + 3) & ~std::size_t{3};
    rec_.resize(at + n, 0);
    if (n) std::memcpy(rec_.data() + at, p, n);
    return static_cast<std::uint32_t>(at);
  }
  void blob(std::size_t off_field, std::size_t len_field, const Bytes* b) {
    if (!b) {
      put32(off_field, kAbsent);
      put32(len_field, 0);
      return;
    }
    put32(off_field, append(b->data(), b->size()));
    put32(len_field, static_cast<std::uint32_t>(b->size()));
  }
  Bytes finish() {
    rec_.resize(round8(rec_.size()), 0);
    put32(kOffCmdLength, static_cast<std::uint32_t>(rec_.size()));
    return std::move(rec_);
  }

 private:
  Bytes rec_;
  ByteOrder o_;
};

void put_session_info(RecordWriter& w, const SessionInfo& si) {
  w.put32(kOffSiPid, si.pid);
  w.put32(kOffSiStartTime, si.start_time);
  w.put32(kOffSiWord60, si.word60);
  w.put32(kOffSiWord64, si.word64);
  std::string s = si.client_string.substr(0, kClientStringMax);
  w.put32(kOffSiStringOff, w.append(s.c_str(), s.size() + 1));
  w.put32(kOffSiWord72, si.word72);
  w.put32(kOffSiWord76, si.word76);
  w.put32(kOffSiWord80, si.word80);
  w.put32(kOffSiWord84, si.word84);
  w.put32(kOffSiOptions, si.options);
}

}  // namespace

Bytes encode_start_session(std::uint32_t id, bool negotiate, const Bytes& locale, const std::optional<Bytes>& methods,
                           const SessionInfo& si, ByteOrder o) {
  RecordWriter w(kWordStartSession, id, kSessionInfoEnd, o);
  w.put32(kOffSsFlags, negotiate ? kSsFlagNegotiate : 0);
  if (negotiate) {
    w.blob(kOffLocaleOff, kOffLocaleLen, nullptr);
    w.blob(kOffSsMethodsOff, kOffSsMethodsLen, nullptr);
    w.put32(kOffSiStringOff, kAbsent);
    return w.finish();
  }
  w.blob(kOffLocaleOff, kOffLocaleLen, &locale);
  w.blob(kOffSsMethodsOff, kOffSsMethodsLen, methods ? &*methods : nullptr);
  put_session_info(w, si);
  return w.finish();
}

Bytes encode_version_negotiation(std::uint32_t id, const Bytes& locale, const std::vector<std::uint32_t>& versions,
                                 ByteOrder o) {
  RecordWriter w(kWordVersionNegotiation, id, kOffVnVersions + 4 * versions.size(), o);
  w.blob(kOffLocaleOff, kOffLocaleLen, &locale);
  w.put32(kOffVnCount, static_cast<std::uint32_t>(versions.size()));
  for (std::size_t i = 0; i < versions.size(); ++i) w.put32(kOffVnVersions + 4 * i, versions[i]);
  return w.finish();
}

Bytes encode_auth_methods(std::uint32_t id, const Bytes& methods, ByteOrder o) {
  RecordWriter w(kWordAuthMethods, id, kOffDataLen36 + 4, o);
  w.blob(kOffDataOff32, kOffDataLen36, &methods);
  return w.finish();
}

Bytes encode_authenticate(std::uint32_t id, const std::optional<Bytes>& token, ByteOrder o) {
  RecordWriter w(kWordAuthenticate, id, kOffDataLen36 + 4, o);
  w.blob(kOffDataOff32, kOffDataLen36, token ? &*token : nullptr);
  return w.finish();
}

Bytes encode_protection_check(std::uint32_t id, bool ask, ByteOrder o) {
  RecordWriter w(kWordProtectionCheck, id, kOffPcAsk + 4, o);
  Bytes rec = w.finish();
  rec[kOffPcAsk] = ask ? 1 : 0;
  return rec;
}

Bytes encode_session_info(std::uint32_t id, const SessionInfo& si, ByteOrder o) {
  RecordWriter w(kWordSessionInfo, id, kSessionInfoEnd, o);
  put_session_info(w, si);
  return w.finish();
}

bool record_blob(const std::uint8_t* rec, std::size_t rlen, std::size_t off_field, std::size_t len_field, Blob& out) {
  out = Blob{};
  if (len_field + 4 > rlen || off_field + 4 > rlen) return false;
  std::uint32_t off = load_u32(rec + off_field, kHostOrder);
  std::uint32_t len = load_u32(rec + len_field, kHostOrder);
  if (off == kAbsent) return true;
  if (off > rlen || len > rlen - off) return false;
  out = Blob{true, off, len};
  return true;
}

bool decode_session_info(const std::uint8_t* rec, std::size_t rlen, SessionInfo& si) {
  si = SessionInfo{};
  if (rlen < kSessionInfoEnd) return false;
  auto w = [&](std::size_t off) { return load_u32(rec + off, kHostOrder); };
  si.pid = w(kOffSiPid);
  si.start_time = w(kOffSiStartTime);
  si.word60 = w(kOffSiWord60);
  si.word64 = w(kOffSiWord64);
  si.word72 = w(kOffSiWord72);
  si.word76 = w(kOffSiWord76);
  si.word80 = w(kOffSiWord80);
  si.word84 = w(kOffSiWord84);
  si.options = w(kOffSiOptions);
  std::uint32_t soff = w(kOffSiStringOff);
  if (soff == kAbsent) return true;
  if (soff >= rlen) return false;
  const void* nul = std::memchr(rec + soff, 0, rlen - soff);
  if (!nul) return false;
  std::size_t n = static_cast<const std::uint8_t*>(nul) - (rec + soff);
  si.client_string.assign(reinterpret_cast<const char*>(rec + soff), n < kClientStringMax ? n : kClientStringMax);
  return true;
}

bool decode_version_list(const std::uint8_t* rec, std::size_t rlen, std::vector<std::uint16_t>& versions) {
  versions.clear();
  if (rlen < kOffVnVersions) return false;
  std::uint64_t n = load_u32(rec + kOffVnCount, kHostOrder);
  if (n > (rlen - kOffVnVersions) / 4) return false;
  for (std::uint64_t i = 0; i < n; ++i)
    versions.push_back(static_cast<std::uint16_t>(load_u32(rec + kOffVnVersions + 4 * i, kHostOrder)));
  return true;
}

Bytes encode_setup_answer(const SetupAnswer& a, const Bytes& ced, ByteOrder o) {
  std::uint32_t code = a.code & kCodeMask;
  bool carries_data =
      code == MC_PMSG_CMD_START_SESSION || code == MC_PMSG_CMD_AUTHENTICATE || code == MC_PMSG_CMD_AUTH_METHODS;
  std::size_t data_size = carries_data ? round8(a.data.size()) : 0;
  std::size_t ced_at = kSetupRspSize + data_size;
  std::size_t size = ced_at + (ced.empty() ? 0 : ced_response_size(ced, o));
  Bytes r(size, 0);
  auto put = [&](std::size_t off, std::uint32_t v) { store_u32(r.data() + off, v, o); };
  put(kOffRspLength, static_cast<std::uint32_t>(size));
  put(kOffRspCode, a.code);
  put(kOffRspId, a.id);
  put(kOffRspFlags, a.flags);
  put(kOffRspReserved, a.reserved);
  put(kOffRspRmdataOff, kAbsent);
  put(kOffRspRmdataLen, 0);
  put(kOffRspV10Word, a.v10_word);
  put(kOffRspError, a.error);
  put(kOffRspFfdcOff, kAbsent);
  put(kOffRspMsgOff, kAbsent);
  put(kOffRspArgsOff, kAbsent);
  put(kOffRspNargs, 0);
  put(kOffRspRouteOff, kAbsent);
  if (carries_data) {
    put(kOffSetupWord56, a.data.empty() ? kAbsent : static_cast<std::uint32_t>(kOffSetupData));
    put(kOffSetupWord60, static_cast<std::uint32_t>(a.data.size()));
    if (!a.data.empty()) std::memcpy(r.data() + kOffSetupData, a.data.data(), a.data.size());
  } else {
    put(kOffSetupWord56, a.word56);
    put(kOffSetupWord60, a.word60);
  }
  if (!ced.empty()) place_ced_in_response(ced, r.data(), ced_at, o);
  return r;
}

bool decode_setup_answer(const std::uint8_t* rec, std::size_t rlen, ByteOrder o, SetupAnswer& a) {
  a = SetupAnswer{};
  if (rlen < kSetupRspSize) return false;
  auto w = [&](std::size_t off) { return load_u32(rec + off, o); };
  if (w(kOffRspLength) > rlen) return false;
  rlen = w(kOffRspLength);
  if (rlen < kSetupRspSize) return false;
  a.code = w(kOffRspCode);
  a.id = w(kOffRspId);
  a.flags = w(kOffRspFlags);
  a.reserved = w(kOffRspReserved);
  a.v10_word = w(kOffRspV10Word);
  a.error = w(kOffRspError);
  a.word56 = w(kOffSetupWord56);
  a.word60 = w(kOffSetupWord60);
  std::uint32_t code = a.code & kCodeMask;
  if ((code == MC_PMSG_CMD_START_SESSION || code == MC_PMSG_CMD_AUTHENTICATE || code == MC_PMSG_CMD_AUTH_METHODS) &&
      a.word56 != kAbsent) {
    if (a.word56 > rlen || a.word60 > rlen - a.word56) return false;
    a.data.assign(rec + a.word56, rec + a.word56 + a.word60);
  }
  if (w(kOffRspMsgOff) != kAbsent || w(kOffRspNargs) != 0) {
    if (!decode_response_detail(rec, rlen, o, a.detail)) return false;
    a.has_detail = true;
  }
  return true;
}

}  // namespace tavp
