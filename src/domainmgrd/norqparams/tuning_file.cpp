#include "domainmgrd/norqparams/tuning_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/base/names.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/norqparams/tuning_file_format.h"
#include "domainmgrd/records/domain_objects.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// A whole decimal number within [lo, hi].
bool number(const std::string& t, long long lo, long long hi, long long* out) {
  if (t.empty() || t.size() > 20) return false;
  std::size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (i == t.size()) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

NORQParamsInfo defaultNORQParams() { return NORQParamsInfo{}; }

std::string formatNORQParamsFile(const NORQParamsInfo& i) {
  char b[256];
  std::snprintf(b, sizeof b,
                "TSLogSize  = %d\nTSFixedPriority   = %d\nTSPinnedRegions   = %u\nGSLogSize = %d\nGSMaxDirSize  = %d\n",
                i.tsLogSize, i.tsFixedPriority, i.tsPinnedRegions, i.gsLogSize, i.gsMaxDirSize);
  return b;
}

std::string norqParamsFilePath(const char* domainId) {
  if (!domainId || !is_safe_file_name(domainId, kMaxDomainIdLength))
    throw norq_rmf::RMOperError("NORQParametersRccp::updateNORQParamsFile", __LINE__, __FILE__, "fopen", EINVAL);
  return var_path(std::string(domainId) + "/cfg/norqparams.new");
}

std::string updateNORQParamsFile(const NORQParamsInfo& info, const char* domainId) {
  std::string path = norqParamsFilePath(domainId);
  trace_info(1, "updateNORQParamsFile %s", path.c_str());
  write_file_replace(path, formatNORQParamsFile(info), 0644,
                     {"NORQParametersRccp::updateNORQParamsFile", "fopen", "fclose", "fclose", "fclose", "rename"});
  return path;
}

void recordNORQParamsFile(const NORQParamsInfo& info, norq_rmf2v::RMVerUpd* vu, const std::string& domainId) {
  std::string path = updateNORQParamsFile(info, domainId.c_str());
  try {
    vu->replaceFile(kObjNORQParams, path.c_str(), nullptr);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  ::unlink(path.c_str());
}

std::optional<NORQParamsInfo> parseNORQParamsFile(const std::string& text, std::string* why) {
  auto bad = [&](const std::string& w) -> std::optional<NORQParamsInfo> {
    if (why) *why = w;
    return std::nullopt;
  };
  if (text.size() > kMaxTuningFile) return bad("the file is too long");
  struct Field {
    const char* name;
    long long lo, hi;
    bool seen;
    long long value;
  } fields[] = {{"TSLogSize", INT_MIN, INT_MAX, false, 0},
                {"TSFixedPriority", INT_MIN, INT_MAX, false, 0},
                {"TSPinnedRegions", 0, kMaxPinnedRegions, false, 0},
                {"GSLogSize", INT_MIN, INT_MAX, false, 0},
                {"GSMaxDirSize", INT_MIN, INT_MAX, false, 0}};
  std::size_t at = 0;
  int lineNo = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    ++lineNo;
    if (end - at > kMaxTuningLine) return bad("line " + std::to_string(lineNo) + " is too long");
    std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return bad("line " + std::to_string(lineNo) + " has no '='");
    std::string name = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    Field* f = nullptr;
    for (Field& x : fields)
      if (name == x.name) f = &x;
    if (!f) return bad("line " + std::to_string(lineNo) + " names no tuning value");
    if (f->seen) return bad(std::string(f->name) + " is given twice");
    if (!number(value, f->lo, f->hi, &f->value)) return bad(std::string(f->name) + " has no valid value");
    f->seen = true;
  }
  for (const Field& f : fields)
    if (!f.seen) return bad(std::string(f.name) + " is missing");
  NORQParamsInfo i;
  i.tsLogSize = static_cast<std::int32_t>(fields[0].value);
  i.tsFixedPriority = static_cast<std::int32_t>(fields[1].value);
  i.tsPinnedRegions = static_cast<std::uint32_t>(fields[2].value);
  i.gsLogSize = static_cast<std::int32_t>(fields[3].value);
  i.gsMaxDirSize = static_cast<std::int32_t>(fields[4].value);
  return i;
}

}  // namespace dmg
