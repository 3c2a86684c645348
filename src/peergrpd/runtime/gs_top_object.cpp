#include "peergrpd/runtime/gs_top_object.h"

#include <cstdio>

#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

std::uint32_t GSTopObject::expected() const {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
}

GSTopObject::GSTopObject(const char* name) : classname(name), magic_number(expected()) {}

GSTopObject::GSTopObject(const GSTopObject& other)
    : classname(other.classname), magic_number(expected()) {}

GSTopObject::~GSTopObject() {
  verify_magic_number("~GSTopObject", __FILE__, __LINE__);
  // Through volatile so the store survives the end of the object's life and a
  // second destruction sees it.
  *static_cast<volatile std::uint32_t*>(&magic_number) = ~expected();
}

bool GSTopObject::IsAlive() const {
  return *static_cast<const volatile std::uint32_t*>(&magic_number) == expected();
}

void GSTopObject::verify_magic_number(const char* msg, const char* file, int line) const {
  if (IsAlive()) return;
  if (!msg) msg = "";
  char text[512];
  std::snprintf(text, sizeof text, "An object %s is being deleted twice at %s(%d).",
                classname ? classname : "", file ? file : "", line);
  _traceStream << LineNumberAndFileName(HA_BUILD_STAMP, static_cast<unsigned>(line), file,
                                        nullptr)
               << TraceLevel(TRACE_FYI) << text << " Msg=" << msg << endl;
  _traceStream << LineNumberAndFileName(HA_BUILD_STAMP, static_cast<unsigned>(line), file,
                                        nullptr)
               << TraceLevel(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << text << " Msg=" << msg
               << endl;
  ha_assert("!\"Double deletion of an object\"", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}
