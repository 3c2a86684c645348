/*
 * Turns an event's data into the REACTION_ environment entries of a response command, and copies
 * an attribute value into structured data. The first Event constructor formats handles, names,
 * times and the value with the text helpers and appends NAME=value strings through put(); the
 * second takes a finished environment. value_to_sd makes a heap copy through fill(), and free_sd
 * releases it by the same type rules, so these must change together. Type codes drive both halves:
 * 12 names no type, and an array's code is its element's plus 11.
 */
#include "reactiond/core/event_env.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace reaction {

namespace {

const char* const kTypeNames[23] = {
    "KZ_UNKNOWN",       "KZ_NONE",           "KZ_INT32",           "KZ_UINT32",         "KZ_INT64",
    "KZ_UINT64",        "KZ_FLOAT32",        "KZ_FLOAT64",         "KZ_CHAR_PTR",       "KZ_BINARY_PTR",
    "KZ_RSRC_HANDLE_PTR", "KZ_SD_PTR",       "",                   "KZ_INT32_ARRAY",    "KZ_UINT32_ARRAY",
    "KZ_INT64_ARRAY",   "KZ_UINT64_ARRAY",   "KZ_FLOAT32_ARRAY",   "KZ_FLOAT64_ARRAY",  "KZ_CHAR_PTR_ARRAY",
    "KZ_BINARY_PTR_ARRAY", "KZ_RSRC_HANDLE_PTR_ARRAY", "KZ_SD_PTR_ARRAY",
};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Sized by the text it makes: "%lf" of a large double runs past 300 characters.
std::string fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  // The measuring pass uses up ap, so the second pass needs a copy. The extra byte is for the
  // terminating NUL and is cut off again; an empty or failed result gives an empty string.
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, f, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), f, again);
    s.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return s;
}

std::string number(std::uint32_t t, const kz_value_t& v) {
  switch (t) {
    case KZ_INT32: return fmt("%d", v.val_int32);
    case KZ_UINT32: return fmt("%u", v.val_uint32);
    case KZ_INT64: return fmt("%lld", static_cast<long long>(v.val_int64));
    case KZ_UINT64: return fmt("%llu", static_cast<unsigned long long>(v.val_uint64));
    case KZ_FLOAT32: return fmt("%f", static_cast<double>(v.val_float32));
    case KZ_FLOAT64: return fmt("%lf", v.val_float64);
    default: return "";
  }
}

std::string binary_text(const kz_binary_t* b) {
  std::string s;
  if (!b) return s;
  for (std::uint32_t i = 0; i < b->length; ++i) {
    // Bytes are grouped by four: 01 02 03 04 05 becomes 0x01020304 0x05.
    if (i % 4 == 0) s += i ? " 0x" : "0x";
    s += fmt("%02x", b->data[i]);
  }
  return s;
}

// Braces around the elements of an array of numbers or texts.
std::string array_text(std::uint32_t t, const kz_array_t* a) {
  std::string s = "{";
  // KZ_CHAR_PTR_ARRAY is 19 and gives 8, KZ_CHAR_PTR.
  std::uint32_t base = t - 11;  // the element type
  for (std::uint32_t i = 0; a && i < a->count; ++i) {
    if (i) s += ",";
    if (base == KZ_CHAR_PTR) s += "\"" + std::string(a->elements[i].ptr_char ? a->elements[i].ptr_char : "") + "\"";
    else s += number(base, a->elements[i]);
  }
  return s + "}";
}

// Prints the handle's 20 bytes as five 32-bit words, where handle_text prints six fields; a null
// handle gives five zero words.
std::string handle_words(const kz_resource_handle_t* h) {
  std::uint32_t w[5] = {};
  if (h) std::memcpy(w, h, 20);
  return fmt("0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", w[0], w[1], w[2], w[3], w[4]);
}

// One element of a structured value; false when it adds nothing.
bool element_text(const kz_sd_element_t& e, std::string* out) {
  std::uint32_t t = e.type;
  const kz_value_t& v = e.value;
  // Types refused here leave no trace in the list, while KZ_UNKNOWN and nested structured data
  // return true with an empty text and so keep their place between the commas.
  if (t == KZ_NONE || t == 12 || t > KZ_SD_PTR_ARRAY) return false;
  if (t >= KZ_INT32 && t <= KZ_FLOAT64) *out = number(t, v);
  else if (t == KZ_CHAR_PTR) *out = "\"" + std::string(v.ptr_char ? v.ptr_char : "") + "\"";
  else if (t == KZ_BINARY_PTR) *out = binary_text(v.ptr_binary);
  else if (t == KZ_RSRC_HANDLE_PTR) *out = v.ptr_rsrc_handle ? handle_text(*v.ptr_rsrc_handle) : "";
  else if (t >= KZ_INT32_ARRAY && t <= KZ_CHAR_PTR_ARRAY) *out = array_text(t, v.ptr_array);
  else if (t == KZ_BINARY_PTR_ARRAY) {
    std::string s = "{";
    for (std::uint32_t i = 0; v.ptr_array && i < v.ptr_array->count; ++i)
      s += (i ? "," : "") + binary_text(v.ptr_array->elements[i].ptr_binary);
    *out = s + "}";
  } else if (t == KZ_RSRC_HANDLE_PTR_ARRAY) {
    std::string s = "{";
    for (std::uint32_t i = 0; v.ptr_array && i < v.ptr_array->count; ++i)
      s += (i ? "," : "") + handle_words(v.ptr_array->elements[i].ptr_rsrc_handle);
    *out = s + "}";
  } else if (t == KZ_SD_PTR_ARRAY) {
    *out = "{}";
  } else {
    out->clear();  // KZ_UNKNOWN, nested structured data
  }
  return true;
}

}  // namespace

std::string handle_text(const kz_resource_handle_t& h) {
  return fmt("0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h.header, h.location, h.id1, h.id2, h.id3, h.id4);
}

const char* type_name(std::uint32_t t) { return t < 23 ? kTypeNames[t] : ""; }

// On false the Event constructor omits REACTION_VALUE. This is stricter than element_text:
// KZ_UNKNOWN, an empty binary value and arrays of binaries, handles or structured data are
// refused. A text stands bare here but is quoted inside a list.
bool value_text(std::uint32_t t, const kz_value_t& v, std::string* out) {
  if (t == KZ_UNKNOWN || t == KZ_NONE || t == 12 || t > KZ_SD_PTR_ARRAY) return false;
  if (t >= KZ_BINARY_PTR_ARRAY) return false;  // binary, handle and structured arrays
  if (t >= KZ_INT32 && t <= KZ_FLOAT64) *out = number(t, v);
  else if (t == KZ_CHAR_PTR) *out = v.ptr_char ? v.ptr_char : "";
  else if (t == KZ_BINARY_PTR) {
    if (!v.ptr_binary || v.ptr_binary->length == 0) return false;
    *out = binary_text(v.ptr_binary);
  } else if (t == KZ_RSRC_HANDLE_PTR) *out = v.ptr_rsrc_handle ? handle_text(*v.ptr_rsrc_handle) : "";
  else if (t == KZ_SD_PTR) {
    std::string s = "[";
    bool first = true;
    for (std::uint32_t i = 0; v.ptr_sd && i < v.ptr_sd->count; ++i) {
      std::string e;
      // first changes only when an element is added, so a skipped one leaves no stray comma: the
      // number 5, a KZ_NONE element and the text a give [5,"a"].
      if (!element_text(v.ptr_sd->elements[i], &e)) continue;
      s += (first ? "" : ",") + e;
      first = false;
    }
    *out = s + "]";
  } else {
    *out = array_text(t, v.ptr_array);
  }
  return true;
}

std::string sd_types_text(const kz_structured_data_t* sd) {
  std::string s;
  for (std::uint32_t i = 0; sd && i < sd->count; ++i) {
    std::uint32_t t = sd->elements[i].type;
    // The same types are skipped as in element_text, so the names match the elements of
    // REACTION_VALUE one for one.
    if (t == KZ_NONE || t == 12 || t > KZ_SD_PTR_ARRAY) continue;
    if (!s.empty()) s += ",";
    s += kTypeNames[t];
  }
  return s;
}

Event::Event(const EventData& d, const CatalogWords& words)
    : condition_(d.conditionHandle), response_(d.responseHandle), conditionName_(d.conditionName),
      nodeName_(d.nodeName), sec_(d.timeSec), usec_(d.timeUsec), flags_(d.flags) {
  env_.reserve(37);
  put("REACTION_COND_HANDLE", handle_text(d.conditionHandle));
  put("REACTION_COND_NAME", d.conditionName);
  put("REACTION_NODE_NAME", d.nodeName);
  std::string list = "{";
  for (std::uint32_t i = 0; d.nodeNameList && i < d.nodeNameList->count; ++i) {
    if (i) list += ",";
    const char* n = d.nodeNameList->elements[i].ptr_char;
    list += n ? n : "";
  }
  put("REACTION_NODE_NAMELIST", list + "}");
  // Severities above 2 are folded to 3, which gets an empty text; severity 1 reads message 94.
  std::uint32_t sev = d.severity <= 2 ? d.severity : 3;
  put("REACTION_COND_SEVERITYID", std::to_string(sev));
  const char* sevText = sev <= 2 && words ? words(93 + static_cast<int>(sev)) : nullptr;
  put("REACTION_COND_SEVERITY", sevText ? sevText : "");
  put("REACTION_ER_HANDLE", handle_text(d.responseHandle));
  put("REACTION_RSRC_HANDLE", handle_text(d.resourceHandle));
  std::string rname = d.resourceName;
  for (char& c : rname)
    if (c == '"') c = ' ';
  put("REACTION_RSRC_NAME", rname);
  put("REACTION_RSRC_CLASS_NAME", d.classDisplayName ? d.classDisplayName : "Unknown_ClassDispName");
  put("REACTION_RSRC_CLASS_PNAME", d.className);
  put("REACTION_TIME", fmt("%d,%d", d.timeSec, d.timeUsec));
  bool rearm = d.flags & kFlagRearm;
  put("REACTION_TYPEID", rearm ? "1" : "0");
  const char* typeText = words ? words(rearm ? 92 : 91) : nullptr;
  put("REACTION_TYPE", typeText ? typeText : "");
  // An event with both flags is reported as a new resource, since that flag is tested first.
  put("REACTION_RSRC_TYPE", (d.flags & kFlagNewResource) ? "1" : (d.flags & kFlagUndefined) ? "2" : "0");
  put("REACTION_EXPR", d.expression);
  put("REACTION_ATTR_NAME", d.attrDisplayName ? d.attrDisplayName : "Unknown_DynAttrDispName");
  put("REACTION_ATTR_PNAME", d.attrName ? d.attrName : "Unknown_DynAttrName");
  // Without a usable type neither the type nor the value is set. KZ_UNKNOWN passes this test but
  // value_text refuses it, so it gets a type and no value.
  if (d.dataType != KZ_NONE && d.dataType != 12 && d.dataType <= KZ_SD_PTR_ARRAY) {
    put("REACTION_DATA_TYPE", type_name(d.dataType));
    std::string v;
    if (value_text(d.dataType, d.value, &v)) put("REACTION_VALUE", v);
    if (d.dataType == KZ_SD_PTR) put("REACTION_SD_DATA_TYPES", sd_types_text(d.value.ptr_sd));
  }
}

// Derives no entries: the environment given is kept as it is, with the names, flags and time
// stored beside it.
Event::Event(std::string responseName, std::string conditionName, std::uint32_t flags, std::int32_t sec,
             std::int32_t usec, std::vector<std::string> environment)
    : conditionName_(std::move(conditionName)), responseName_(std::move(responseName)), sec_(sec), usec_(usec),
      flags_(flags), env_(std::move(environment)) {}

void Event::put(const char* name, const std::string& value) {
  env_.push_back(std::string(name) + "=" + value);
}

// put() appends without looking for an earlier entry, so one call per event keeps the name single.
// It has to come before a RunCommand is made for the event, as that constructor takes its own copy
// of the environment.
void Event::setEventResponseName(const std::string& name) {
  responseName_ = name;
  put("REACTION_ER_NAME", name);
}

void Event::addToEnvList(const std::string& entry) {
  if (!entry.empty()) env_.push_back(entry);
}

// ---------------------------------------------------------------- EventOccurred value

namespace {

// A null text becomes an allocated empty one, so null from here means that the allocation failed.
char* dup(const char* s) {
  std::size_t n = s ? std::strlen(s) : 0;
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) {
    if (n) std::memcpy(p, s, n);
    p[n] = 0;
  }
  return p;
}

kz_array_t* copy_array(std::uint32_t t, const kz_array_t* a) {
  std::uint32_t n = a ? a->count : 0;
  if (t != KZ_CHAR_PTR_ARRAY) {
    auto* c = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(n)));
    if (c) {
      c->count = n;
      if (n) std::memcpy(c->elements, a->elements, n * sizeof(kz_value_t));
    }
    return c;
  }
  // A text array goes into one block, the elements first and the characters behind them, so a
  // single free releases it. For "ab" and "c" the characters take 3 + 2 = 5 bytes.
  std::size_t text = 0;
  for (std::uint32_t i = 0; i < n; ++i) text += (a->elements[i].ptr_char ? std::strlen(a->elements[i].ptr_char) : 0) + 1;
  auto* c = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(n) + text));
  if (!c) return nullptr;
  c->count = n;
  char* p = reinterpret_cast<char*>(c) + KZ_ARRAY_SIZE(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* s = a->elements[i].ptr_char ? a->elements[i].ptr_char : "";
    std::size_t l = std::strlen(s) + 1;
    std::memcpy(p, s, l);
    c->elements[i].ptr_char = p;
    p += l;
  }
  return c;
}

void fill(kz_sd_element_t& out, std::uint32_t t, const kz_value_t& v, bool insideSd) {
  out.type = t;
  // Cleared first, so a type that is not copied ends with a null value and not with a pointer into
  // the source.
  out.value = kz_value_t{};
  if (t >= KZ_INT32 && t <= KZ_FLOAT64) out.value = v;
  else if (t == KZ_CHAR_PTR) out.value.ptr_char = dup(v.ptr_char);
  else if (t >= KZ_INT32_ARRAY && t <= KZ_CHAR_PTR_ARRAY) out.value.ptr_array = copy_array(t, v.ptr_array);
  else if (t == KZ_RSRC_HANDLE_PTR && insideSd) {
    // A handle inside structured data is stored as text, and the changed type is what makes
    // free_sd release it. A handle on its own keeps its type and gets no value.
    out.type = KZ_CHAR_PTR;
    out.value.ptr_char = dup(v.ptr_rsrc_handle ? handle_text(*v.ptr_rsrc_handle).c_str() : "");
  }
  // Anything else keeps its type and has no value.
}

}  // namespace

// The caller owns the result and releases it with free_sd; null means the outer block could not be
// allocated. A null structured value gives one with no elements, and a value of another type
// becomes a single element.
kz_structured_data_t* value_to_sd(std::uint32_t type, const kz_value_t& value) {
  if (type == KZ_SD_PTR) {
    std::uint32_t n = value.ptr_sd ? value.ptr_sd->count : 0;
    auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(n)));
    if (!sd) return nullptr;
    sd->count = n;
    for (std::uint32_t i = 0; i < n; ++i) fill(sd->elements[i], value.ptr_sd->elements[i].type, value.ptr_sd->elements[i].value, true);
    return sd;
  }
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  if (!sd) return nullptr;
  sd->count = 1;
  fill(sd->elements[0], type, value, false);
  return sd;
}

void free_sd(kz_structured_data_t* sd) {
  if (!sd) return;
  for (std::uint32_t i = 0; i < sd->count; ++i) {
    std::uint32_t t = sd->elements[i].type;
    // These are the types for which fill() allocates; an allocation that failed there left null,
    // which free accepts.
    if (t == KZ_CHAR_PTR || (t >= KZ_INT32_ARRAY && t <= KZ_CHAR_PTR_ARRAY)) std::free(sd->elements[i].value.ptr);
  }
  std::free(sd);
}

}  // namespace reaction
