#include "recordkeeperd/core/subsystem.h"

#include <cstring>

#include "platform/kz_cu/cu_locale.h"

namespace recordkeeper {

namespace {
// Texts from clients' locales are cached up to this many per subsystem: the
// locale is the client's to choose, and clients naming ever new ones must not
// grow the daemon without bound (a text past the cache is looked up anew).
constexpr std::size_t kMaxCachedTexts = 4096;
}  // namespace

std::uint32_t budget_of(std::uint32_t m) { return m >= 1 && m <= 2047 ? m << 20 : kNoBudget; }
std::int64_t retention_of(std::uint32_t hours) { return static_cast<std::int64_t>(hours) * kMicrosPerHour; }

bool valid_catalog_name(const char* n) { return n && *n; }

// A subsystem name stands quoted in the selections that find its records and
// templates ("Subsystem == 'NAME'"): with a quote or a backslash in it those
// selections would end early or fail, and its records could no longer be
// found. Every other name is taken as given.
bool valid_subsystem_name(const char* n) {
  if (!n) return false;
  for (const char* p = n; *p; ++p)
    if (*p == '"' || *p == '\'' || *p == '\\') return false;
  return true;
}

Subsystem::Subsystem(std::string name, std::uint32_t index, std::string catalog, std::uint32_t messageSet,
                     std::uint32_t descriptionId, std::int64_t retention, std::uint32_t budget)
    : name_(std::move(name)), index_(index), catalog_(std::move(catalog)), set_(messageSet), desc_(descriptionId),
      retention_(retention), budget_(budget) {}

std::int64_t Subsystem::thresholdTime(std::int64_t now) const {
  std::int64_t r = retention();
  return r == 0 ? 0 : now - r;
}

std::shared_ptr<const TemplateDef> Subsystem::findTemplate(std::uint32_t id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = templates_.find(id);
  return it == templates_.end() ? nullptr : it->second;
}

void Subsystem::setTemplate(std::uint32_t id, std::shared_ptr<const TemplateDef> t) {
  std::lock_guard<std::mutex> l(mu_);
  if (t) templates_[id] = std::move(t);
  else templates_.erase(id);
}

std::uint32_t Subsystem::templateCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<std::uint32_t>(templates_.size());
}

std::string Subsystem::message(const std::string& locale, std::uint32_t msg, const char* dflt) {
  std::lock_guard<std::mutex> l(mu_);
  auto key = std::make_pair(locale, msg);
  auto it = texts_.find(key);
  if (it != texts_.end()) return it->second;
  if (catalog_.empty()) return dflt ? dflt : "";
  kz_catd_t cd = cu_catopen_1(locale.empty() ? "C" : locale.c_str(), catalog_.c_str(), 0);
  if (cd < 0 && (!dflt || !*dflt)) cd = cu_catopen_1("C", catalog_.c_str(), 0);
  if (cd < 0) return dflt ? dflt : "";
  const char* t = kz_catgets(cd, static_cast<int>(set_), static_cast<int>(msg), nullptr);
  std::string out = t ? t : (dflt ? dflt : "");
  if (t && texts_.size() < kMaxCachedTexts) texts_[key] = out;
  kz_catclose(cd);
  return out;
}

}  // namespace recordkeeper
