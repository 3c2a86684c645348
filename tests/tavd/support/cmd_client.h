// Commands of an established session over a RawClient: records built with the
// client library's record builder, answers collected per command id until
// each command's last response record, and the fields tests read of them.
#pragma once

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kz_mc/mc_records.h"
#include "proto/tav_client/error_detail.h"
#include "tests/tavd/support/raw_client.h"

namespace tavdtest {

using kzmc::CmdRecord;

inline std::uint32_t word_at(const Bytes& r, std::size_t off) {
  std::uint32_t v = 0;
  if (off + 4 <= r.size()) std::memcpy(&v, r.data() + off, 4);
  return v;
}
inline std::uint32_t rsp_error(const Bytes& r) { return word_at(r, tavp::kOffRspError); }
inline std::string rsp_message(const Bytes& r) {
  tavp::ErrorDetail d;
  return tavp::decode_response_detail(r.data(), r.size(), kHostOrder, d) ? d.message : "<bad detail>";
}
inline bool rsp_final(const Bytes& r) { return word_at(r, tavp::kOffRspFlags) & tavp::kRspLast; }
// The text at the offset word `field` of a record, or "<none>".
inline std::string rsp_text(const Bytes& r, std::size_t field) {
  std::uint32_t off = word_at(r, field);
  if (off == tavp::kAbsent || off >= r.size()) return "<none>";
  const void* nul = std::memchr(r.data() + off, 0, r.size() - off);
  return nul ? std::string(reinterpret_cast<const char*>(r.data() + off)) : "<unterminated>";
}

struct Answers {
  std::map<std::uint32_t, std::vector<Bytes>> by_id;
  std::map<std::uint32_t, std::size_t> group_records;  // records of the group a command's last record came in
  int groups = 0;
  const Bytes& first(std::uint32_t id) const { return by_id.at(id).front(); }
};

class CmdClient {
 public:
  explicit CmdClient(const std::string& socket, const Bytes& locale = c_locale(), std::uint32_t options = 1)
      : raw_(socket) {
    ok_ = raw_.connected() && raw_.setup(7, false, {0x14, 0x13, 0x12, 0x11}, locale, options);
  }
  bool ok() const { return ok_; }
  std::uint32_t id() { return raw_.next_id(); }
  RawClient& raw() { return raw_; }

  // Sends the records as one group and reads until every command's last
  // record; none when the daemon closed the connection or stayed silent.
  std::optional<Answers> run(const std::vector<Bytes>& records, bool ordered = false,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (!raw_.send_group(records, false, ordered)) return std::nullopt;
    std::map<std::uint32_t, bool> open;
    for (const Bytes& r : records) open[word_at(r, tavp::kOffCmdId)] = true;
    Answers a;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!open.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto g = raw_.read_group(left);
      if (!g) return std::nullopt;
      ++a.groups;
      std::size_t n = g->size();
      for (Bytes& r : *g) {
        std::uint32_t id = word_at(r, tavp::kOffRspId);
        if (rsp_final(r)) {
          open.erase(id);
          a.group_records[id] = n;
        }
        a.by_id[id].push_back(std::move(r));
      }
    }
    return a;
  }
  // One command: its records.
  std::vector<Bytes> one(const Bytes& record) {
    auto a = run({record});
    if (!a) return {};
    return a->by_id[word_at(record, tavp::kOffCmdId)];
  }

 private:
  RawClient raw_;
  bool ok_ = false;
};

// A locale record naming `name` for every category.
inline Bytes locale_record(const std::string& name) {
  tavp::LocaleInfo li;
  li.fields = {name, name, name, name, name, name, "."};
  return tavp::encode_locale_info(li, kHostOrder);
}

// Definition query records.
inline Bytes qdef_cmd(std::uint32_t code, std::uint32_t id, const char* cls, std::uint32_t use = 0,
                      std::vector<const char*> names = {}, std::uint32_t opts = 0) {
  CmdRecord c(code, id, tavp::kOffCmdQdefNameOffs);
  c.u32(tavp::kOffCmdQdefOpts, opts);
  c.text(tavp::kOffCmdQdefClassOff, cls);
  c.u32(tavp::kOffCmdQdefUse, use);
  c.texts(tavp::kOffCmdQdefNameCount, tavp::kOffCmdQdefNameOffs, names.data(), static_cast<std::uint32_t>(names.size()));
  return c.finish();
}

}  // namespace tavdtest
