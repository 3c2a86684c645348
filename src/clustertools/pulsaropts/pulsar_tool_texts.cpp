/*
 * Looks up numbered message texts in a message catalog, falling back to a built-in table, and
 * turns heartbeat client error numbers into reason strings. The first lookup opens the default
 * catalog unless one was already chosen, then copies the whole set into a cache that later lookups
 * read. Switching catalogs marks that cache stale. Formatting pairs the looked-up text with its
 * built-in counterpart. The state is file-wide and unlocked.
 */
#include "clustertools/pulsaropts/pulsar_tool_texts.h"

#include <nl_types.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/hb_client/hb_client.h"
#include "platform/kz_cu/catalog_format.h"

namespace {

// The position is the message number, so the empty entries must stay: slot 0 is unused and 3 to 10
// hold places, which puts "Usage: %1$s -s|-d" at 11.
const char* const set_pulsar_tool[kPulsarToolMessages + 1] = {
    "",
    "2523-700 Cannot discard stale messages: %1$s\n",
    "2523-701 Cannot accept stale messages: %1$s\n",
    "", "", "", "", "", "", "", "",
    "Usage: %1$s -s|-d\n",
    "Error %1$d occurred",
    "Timeout while contacting PULSAR daemon",
    "Problem with PULSAR daemon",
    "Cannot open socket to PULSAR daemon",
    "Cannot connect to PULSAR daemon",
    "PULSAR daemon closed socket connection",
    "Usage: %1$s device_name\n",
    "%1$s: No NDDs.\n",
    "%1$s: getkerninfo(): error.\n",
    "%1$s: malloc() error.\n",
    "%1$s: device %2$s not found. Using device name as interface name.\n",
};

// The value catopen returns on failure; it must never reach catgets or catclose.
const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
std::string g_catname = "pulsar.cat";
nl_catd g_catd = kNoCatalog;
bool g_opened = false;
bool g_cached = false;
std::string cached_msgs_tool[kPulsarToolMessages + 1];
// Shared by both lookups, so a second bad index overwrites the text returned for the first.
char g_bad[256];

}  // namespace

const char* getmsg_pulsar_tool_catfile(const char* name) {
  if (!name) return g_catname.c_str();
  std::string wanted = *name ? name : "pulsar.cat";
  nl_catd d = catopen(wanted.c_str(), NL_CAT_LOCALE);
  if (d != reinterpret_cast<nl_catd>(0)) {
    if (g_catd != kNoCatalog) catclose(g_catd);
    g_catd = d;
    g_catname = wanted;
    // The next lookup refills the cache, overwriting strings whose pointers were handed out
    // earlier.
    g_cached = false;
  }
  // Set whatever catopen returned, so a lookup does not retry the open.
  g_opened = true;
  return g_catname.c_str();
}

const char* getmsg_pulsar_tool(int index) {
  if (index < 1 || index > kPulsarToolMessages) {
    std::snprintf(g_bad, sizeof g_bad, "getmsg_pulsar_tool: Bad msg index(%d) for msg cat pulsar set tool.", index);
    return g_bad;
  }
  if (!g_opened) getmsg_pulsar_tool_catfile("");
  if (!g_cached) {
    for (int i = 1; i <= kPulsarToolMessages; ++i) {
      const char* t = set_pulsar_tool[i];
      // catgets returns the passed default for a message it cannot find, so a partial catalog
      // falls back entry by entry.
      if (g_catd != kNoCatalog) t = catgets(g_catd, kPulsarToolSet, i, t);
      cached_msgs_tool[i] = t ? t : set_pulsar_tool[i];
    }
    g_cached = true;
  }
  return cached_msgs_tool[index].c_str();
}

const char* getmsg_pulsar_tool_def(int index) {
  if (index < 1 || index > kPulsarToolMessages) {
    std::snprintf(g_bad, sizeof g_bad, "getmsg_pulsar_tool_def: Bad msg index(%d) for default message.\n", index);
    return g_bad;
  }
  return set_pulsar_tool[index];
}

namespace {

std::string formatted(int index, ...) {
  va_list ap;
  va_start(ap, index);
  std::string s = kz::cu::format_catalog_text(getmsg_pulsar_tool(index), getmsg_pulsar_tool_def(index), ap);
  va_end(ap);
  return s;
}

}  // namespace

std::string pulsar_tool_reason(int e) {
  std::string s;
  switch (e) {
    case HB_ETIMEOUT: s = formatted(13); break;
    case HB_EDAEMON: s = formatted(14); break;
    case HB_ESOCKET: s = formatted(15); break;
    case HB_ENOTREACHABLE: s = formatted(16); break;
    case HB_EDIED: s = formatted(17); break;
    // Only message 12 takes an argument: an unlisted e of 99 gives "Error 99 occurred" from the
    // built-in text.
    default: s = formatted(12, e); break;
  }
  if (s.size() > 99) s.resize(99);
  return s;
}
