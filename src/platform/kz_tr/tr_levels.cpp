// Level settings and the component table.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/kz_tr/tr_state.h"

namespace kz_tr {

namespace {

// Only spaces and tabs count as blank here, so a newline stays part of the text. Input of nothing
// but blanks gives an empty string, which parse_levels takes as a missing part.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool matches(const std::string& pattern, const std::string& name) {
  return pattern == "*" || pattern == name;
}

}  // namespace

State& state() {
  static State* s = new State;  // never destroyed: records may come from exit handlers
  return *s;
}

// Terms have the form component:category or component:category=level, with commas between them.
// "_MSV:Info=1, *:Errors" gives {_MSV, Info, 1} and {*, Errors, -1}. One bad term refuses the
// whole setting, and *terms is written only on success, so a caller cannot apply half of it.
bool parse_levels(const std::string& levels, std::vector<LevelTerm>* terms) {
  std::vector<LevelTerm> out;
  size_t pos = 0;
  while (pos <= levels.size()) {
    size_t comma = levels.find(',', pos);
    std::string term = trim(levels.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    // Without a further comma, pos moves past the end and the loop stops. After a comma at the
    // very end, pos equals the size, and the <= in the loop condition allows one more pass, which
    // sees an empty term.
    pos = comma == std::string::npos ? levels.size() + 1 : comma + 1;
    if (term.empty()) {
      // "a:b=1," is accepted, while "", "," and "a:b,,c:d" are refused.
      if (comma == std::string::npos && !out.empty()) break;  // a trailing comma
      return false;
    }
    size_t colon = term.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    LevelTerm t;
    t.component = trim(term.substr(0, colon));
    std::string rest = term.substr(colon + 1);
    size_t eq = rest.find('=');
    // With no '=' in the term, eq is npos and substr takes the whole rest as the category.
    t.category = trim(rest.substr(0, eq));
    if (t.component.empty() || t.category.empty() || t.component.size() > TR_MAX_COMPONENT_NAME ||
        t.category.size() > TR_MAX_CATEGORY_NAME)
      return false;
    if (eq == std::string::npos) {
      t.level = -1;
    } else {
      std::string number = trim(rest.substr(eq + 1));
      // Digits alone are allowed, so the -1 that stands for the default cannot be written as a
      // number. At most nine of them keep atoi within int; a value such as 300 is then cut to 255.
      if (number.empty() || number.size() > 9 ||
          !std::all_of(number.begin(), number.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
      t.level = std::min(255, std::atoi(number.c_str()));
    }
    out.push_back(t);
  }
  if (out.empty()) return false;
  *terms = std::move(out);
  return true;
}

void apply_term(Component& c, const LevelTerm& t) {
  if (!matches(t.component, c.name)) return;
  for (const Category& cat : c.categories) {
    if (!matches(t.category, cat.name)) continue;
    // The category's minimum wins over a lower setting: with min_level 2, a term "=0" stores 2.
    // Registration and parse_levels keep both numbers within 0 to 255, so the cast loses nothing.
    int level = t.level < 0 ? cat.default_level : t.level;
    c.levels[cat.id] = static_cast<unsigned char>(std::max(level, cat.min_level));
  }
}

void read_environment_locked(State& s) {
  if (s.environment_read) return;
  // Set before the work is done, so a malformed setting or a file that cannot be opened is not
  // tried again on each call.
  s.environment_read = true;
  const char* levels = std::getenv("KZ_TR_TRACE_LEVELS");
  std::vector<LevelTerm> terms;
  // The terms are remembered but not applied. Registration calls this function before it adds a
  // component, so no component exists yet that could miss them.
  if (levels && *levels && parse_levels(levels, &terms))
    s.remembered.insert(s.remembered.end(), terms.begin(), terms.end());
  const char* file = std::getenv("KZ_TR_FILENAME");
  std::string path;
  if (file) {
    path = file;  // empty: no file
  } else {
    const char* prog = program_invocation_short_name;
    // The default directory is the administrator's to make; without it
    // nothing is written until the program sets a file.
    path = std::string("/var/kz/IW/log/kztr/") + (prog && *prog ? prog : "program") + ".trace";
  }
  int error_number = 0;
  if (!path.empty()) open_file_locked(s, path, &error_number);
}

}  // namespace kz_tr

using kz_tr::State;

namespace {

// Records the error for the caller to fetch and hands the code back, so that a check can fail in
// one return statement.
int fail(int code, const char* text) {
  cu_set_error_1(code, nullptr, nullptr, 0, 0, "%s", text);
  return code;
}

// The three characters are the separators of a level setting and "*" is its wildcard. A name
// holding a separator, or equal to "*", could not be addressed by a term of its own.
bool valid_name(const char* name, size_t max) {
  if (!name) return false;
  size_t n = std::strlen(name);
  return n > 0 && n <= max && std::strchr(name, ':') == nullptr && std::strchr(name, ',') == nullptr &&
         std::strchr(name, '=') == nullptr && std::strcmp(name, "*") != 0;
}

}  // namespace

// The levels array stays the caller's and has to live until the component is unregistered, because
// later settings write into it. It is indexed by tc_id, not by position: a single category with id
// 5 uses levels[5], so the array must reach the highest id.
int tr_register_component_1(const char* component, unsigned char* levels, const tr_category_t* categories,
                            int count) {
  if (!valid_name(component, TR_MAX_COMPONENT_NAME) || !levels || !categories || count < 1 ||
      count > TR_MAX_CATEGORIES)
    return fail(TR_ERR_INVALID, "trace component registration: invalid argument");
  kz_tr::Component c;
  c.name = component;
  c.levels = levels;
  for (int i = 0; i < count; ++i) {
    const tr_category_t& r = categories[i];
    if (r.tc_id < 0 || r.tc_id >= TR_MAX_CATEGORIES || !valid_name(r.tc_name, TR_MAX_CATEGORY_NAME) ||
        r.tc_default_level < 0 || r.tc_default_level > 255 || r.tc_min_level < 0 || r.tc_min_level > 255)
      return fail(TR_ERR_INVALID, "trace component registration: invalid category");
    c.categories.push_back({r.tc_id, r.tc_name, r.tc_default_level, r.tc_min_level});
  }
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  kz_tr::read_environment_locked(s);
  // Checked before the array is touched, so a refused duplicate leaves the caller's levels as they
  // were.
  for (const auto& existing : s.components)
    if (existing.name == c.name) return fail(TR_ERR_DUPLICATE, "trace component already registered");
  // Each category starts at its minimum, and the remembered terms are then replayed oldest first,
  // so a later term overrides an earlier one. The default level comes in only through a term that
  // names no level.
  for (const auto& cat : c.categories) levels[cat.id] = static_cast<unsigned char>(cat.min_level);
  for (const auto& t : s.remembered) kz_tr::apply_term(c, t);
  s.components.push_back(std::move(c));
  return 0;
}

int tr_unregister_component_1(const char* component) {
  if (!component) return fail(TR_ERR_INVALID, "trace component: invalid argument");
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = std::find_if(s.components.begin(), s.components.end(),
                         [&](const kz_tr::Component& c) { return c.name == component; });
  if (it == s.components.end()) return fail(TR_ERR_NOT_FOUND, "trace component not registered");
  // The remembered terms stay, so a component registered again under this name gets its levels
  // back. Under the mutex no setting can be writing to the array at this moment.
  s.components.erase(it);
  return 0;
}

int tr_set_trace_levels_1(const char* levels) {
  if (!levels) return fail(TR_ERR_INVALID, "trace levels: invalid argument");
  std::vector<kz_tr::LevelTerm> terms;
  if (!kz_tr::parse_levels(levels, &terms)) return fail(TR_ERR_LEVELS, "trace levels: malformed setting");
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The environment's terms have to go in first, since the later term wins and an explicit call
  // must override them.
  kz_tr::read_environment_locked(s);
  for (const auto& t : terms) {
    // Components present now get the term at once; those registered later get it from the
    // remembered list.
    for (auto& c : s.components) kz_tr::apply_term(c, t);
    s.remembered.push_back(t);
  }
  // Bound what is remembered: a daemon that sets levels on every request
  // must not grow without end; the newest terms decide anyway.
  const size_t kMaxRemembered = 1024;
  // With 1030 terms the oldest 6 go. Levels already written to the components are not affected,
  // only what a later registration replays.
  if (s.remembered.size() > kMaxRemembered)
    s.remembered.erase(s.remembered.begin(), s.remembered.end() - kMaxRemembered);
  return 0;
}

// A result of 0 to 255 is the level now in the component's array; -1 means a null argument or an
// unknown component or category.
int tr_get_level_1(const char* component, const char* category) {
  if (!component || !category) return -1;
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& c : s.components) {
    if (c.name != component) continue;
    for (const auto& cat : c.categories)
      if (cat.name == category) return c.levels[cat.id];
  }
  return -1;
}
