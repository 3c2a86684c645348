// The topology tools' messages: set "tool" of the topology catalog "pulsar.cat"
// (catalog set 6, 22 entries with built-in defaults), fetched once into a cache.
//
// A catalog's text is only a template: callers format it with
// kz::cu::format_catalog_text against the built-in text (getmsg_pulsar_tool_def), so
// a translated or foreign catalog can never make the formatting read arguments that
// were not passed. Single thread.
#pragma once

#include <string>

inline constexpr int kPulsarToolSet = 6;
inline constexpr int kPulsarToolMessages = 22;

// The catalog name in use: null returns it unchanged; "" means "pulsar.cat". The
// catalog is opened (NL_CAT_LOCALE); when the open gives a descriptor other than 0 (a
// failed one too, whose texts are then the built-in ones) it replaces the previous
// catalog, which is closed.
const char* getmsg_pulsar_tool_catfile(const char* name);

// Text 1..22 (opening the catalog on first use and filling the cache once); any other
// index gives a bad-index text. Valid until the next call.
const char* getmsg_pulsar_tool(int index);

// The built-in text 1..22; any other index gives a bad-index text.
const char* getmsg_pulsar_tool_def(int index);

// The reason text of a heartbeat client error number (messages 12 to 17: "Timeout
// while contacting PULSAR daemon" ... or "Error <n> occurred"), at most 99 characters.
std::string pulsar_tool_reason(int hb_errno);
