/*
 * Turns a failed template check into an exception that carries a formatted catalog error. Each
 * concrete class only fixes its name, code and message number and passes its insert on; the shared
 * base constructor formats the text.
 */
#include "recordkeeperd/core/rk_exceptions.h"

#include <cstdarg>

#include "recordkeeperd/core/rk_messages.h"

namespace recordkeeper {

namespace {
cu_error_t* make(int code, int msg, va_list ap) {
  cu_error_t* e = nullptr;
  cu_vpkg_error_1(&e, code, nullptr, kCatalog, kMessageSet, msg, rk_text(msg), ap);
  return e;
}
}  // namespace

// The base starts with a null error because the variable arguments can be read only in the body.
// Inserts are not type-checked here, so each must match the conversion in its message text.
RkException::RkException(const char* name, const char* function, unsigned line, const char* file, int code, int msg,
                         ...)
    : CErrorException(function, static_cast<int>(line), file, static_cast<cu_error_t*>(nullptr), name) {
  va_list ap;
  va_start(ap, msg);
  // make() consumes the argument list, so only va_end may follow.
  adopt(make(code, msg, ap));
  va_end(ap);
}

InvFieldDefCnt::InvFieldDefCnt(const char* f, unsigned l, const char* file)
    : RkException("InvFieldDefCnt", f, l, file, 1, kMsgFieldDefCount) {}
InvFieldDefType::InvFieldDefType(const char* f, unsigned l, const char* file)
    : RkException("InvFieldDefType", f, l, file, 2, kMsgFieldDefType) {}
InvFieldName::InvFieldName(const char* f, unsigned l, const char* file, unsigned n)
    : RkException("InvFieldName", f, l, file, 4, kMsgFieldName, n) {}
InvFieldType::InvFieldType(const char* f, unsigned l, const char* file, const char* name)
    : RkException("InvFieldType", f, l, file, 5, kMsgFieldType, name) {}
// Shares code 5 with InvFieldType; the message number and exception name tell them apart.
InvFieldProp::InvFieldProp(const char* f, unsigned l, const char* file, const char* name)
    : RkException("InvFieldProp", f, l, file, 5, kMsgFieldProp, name) {}
InvFieldDef::InvFieldDef(const char* f, unsigned l, const char* file, const char* name)
    : RkException("InvFieldDef", f, l, file, 7, kMsgFieldInconsistent, name) {}
NonExistentSubsystem::NonExistentSubsystem(const char* f, unsigned l, const char* file, const char* name)
    : RkException("NonExistentSubsystem", f, l, file, 8, kMsgUnknownSubsystem, name) {}

}  // namespace recordkeeper
