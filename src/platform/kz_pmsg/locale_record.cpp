#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/locale_info.h"

namespace {

constexpr const char* kCatalog = "kzpmsg.cat";
constexpr std::size_t kLocaleNameLimit = 63;

tavp::LocaleInfo from_cu(const cu_locale_info_t* i) {
  tavp::LocaleInfo li;
  const char* f[] = {i->lc_collate, i->lc_ctype, i->lc_messages, i->lc_monetary,
                     i->lc_numeric, i->lc_time,  i->nl_radixchar};
  for (std::size_t k = 0; k < tavp::kLocaleStrings; ++k) li.fields[k] = f[k] ? f[k] : "";
  return li;
}

bool acceptable_name(const std::string& s) {
  if (s.empty() || s.size() > kLocaleNameLimit) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '@' || c == '+' || c == '-'))
      return false;
  return true;
}

std::mutex g_mutex;
// A deque never moves its elements, so the texts handed out stay in place.
std::deque<std::string>& table() {
  static std::deque<std::string> t{"C"};
  return t;
}

}  // namespace

std::size_t kz_pmsg_size_protocol_locale_info_1(const cu_locale_info_t* info) {
  return info ? tavp::encode_locale_info(from_cu(info), kHostOrder).size() : 0;
}

int kz_pmsg_build_protocol_locale_info_1(const cu_locale_info_t* info, void* buf, std::size_t size) {
  if (!info || !buf)
    return cu_set_error_1(KZ_PMSG_EINVAL, nullptr, kCatalog, 1, 1, "A required argument is missing.");
  std::vector<std::uint8_t> rec = tavp::encode_locale_info(from_cu(info), kHostOrder);
  if (size < rec.size())
    return cu_set_error_1(KZ_PMSG_EINVAL, nullptr, kCatalog, 1, 2, "The buffer of %1$d bytes is too small.",
                          static_cast<int>(size));
  std::memcpy(buf, rec.data(), rec.size());
  return KZ_PMSG_OK;
}

int kz_pmsg_get_locale_1(const void* record, std::size_t length, kz_pmsg_locale_t* locale) {
  if (!record || !locale)
    return cu_set_error_1(KZ_PMSG_EINVAL, nullptr, kCatalog, 1, 1, "A required argument is missing.");
  tavp::LocaleInfo li;
  if (!tavp::decode_locale_info(record, length, kHostOrder, li))
    return cu_set_error_1(KZ_PMSG_EFORMAT, nullptr, kCatalog, 1, 3, "The locale information record is malformed.");
  std::string name = li.fields[tavp::kLcMessages].empty() ? "C" : li.fields[tavp::kLcMessages];
  if (!acceptable_name(name))
    return cu_set_error_1(KZ_PMSG_EFORMAT, nullptr, kCatalog, 1, 4, "The locale name is not acceptable.");
  std::lock_guard<std::mutex> lock(g_mutex);
  std::deque<std::string>& t = table();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] == name) {
      *locale = static_cast<kz_pmsg_locale_t>(i);
      return KZ_PMSG_OK;
    }
  if (t.size() >= KZ_PMSG_LOCALES_MAX) {
    *locale = KZ_PMSG_LOCALE_C;
    return KZ_PMSG_OK;
  }
  t.push_back(name);
  *locale = static_cast<kz_pmsg_locale_t>(t.size() - 1);
  return KZ_PMSG_OK;
}

const char* kz_pmsg_locale_name_1(kz_pmsg_locale_t locale) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::deque<std::string>& t = table();
  return locale < t.size() ? t[locale].c_str() : "C";
}
