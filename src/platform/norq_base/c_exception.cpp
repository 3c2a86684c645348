/*
 * Builds exceptions around a cu_error_t and keeps three things in step: the owned error object,
 * the error code and the text what() returns. Apart from the copy constructor, the CErrorException
 * constructors package, copy or take over an error and then call describe, which formats the text
 * once. Copies get their own error object through cu_copy_error, so an exception releases just the
 * one it holds.
 */
#include "platform/norq_base/c_exception.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace norq_base {

CException::CException(const char* function, int line, const char* file, int code)
    : function_(function ? function : ""), file_(file ? file : ""), line_(line), code_(code) {}

cu_error_t* cu_copy_error(const cu_error_t* e) {
  if (!e) return nullptr;
  cu_error_t* out = nullptr;
  // Repackages from the argument array. If that fails, the default text goes in as the insert of a
  // plain %s, so percent signs in it are not read as conversions.
  if (cu_apkg_error_1(&out, e->cu_error_id, e->cu_ffdc_id, e->cu_msg_cat, e->cu_msg_set, e->cu_msg_num,
                      e->cu_msg_default, e->cu_args, e->cu_arg_cnt) != 0)
    cu_pkg_error_1(&out, e->cu_error_id, e->cu_ffdc_id, e->cu_msg_cat, e->cu_msg_set, e->cu_msg_num, "%s",
                   e->cu_msg_default ? e->cu_msg_default : "");
  return out;
}

namespace {
cu_error_t* vpkg(int id, const char* ffdc, const char* cat, int set, int num, const char* text, va_list ap) {
  cu_error_t* e = nullptr;
  cu_vpkg_error_1(&e, id, ffdc ? ffdc : "", cat ? cat : "", set, num, text ? text : "", ap);
  return e;
}
}  // namespace

CErrorException::CErrorException(const char* function, int line, const char* file, const char*, int, int, int,
                                 int errorId, const char* ffdcId, const char* catalog, int set, int msgNum,
                                 const char* defaultText, ...)
    : CException(function, line, file, errorId) {
  va_list ap;
  va_start(ap, defaultText);
  err_ = vpkg(errorId, ffdcId, catalog, set, msgNum, defaultText, ap);
  va_end(ap);
  describe();
}

CErrorException::CErrorException(const char* name, const char* function, int line, const char* file, const char*,
                                 int, int, int, int errorId, const char* ffdcId, const char* catalog, int set,
                                 int msgNum, const char* defaultText, ...)
    : CException(function, line, file, errorId), name_(name ? name : "CErrorException") {
  va_list ap;
  va_start(ap, defaultText);
  err_ = vpkg(errorId, ffdcId, catalog, set, msgNum, defaultText, ap);
  va_end(ap);
  describe();
}

CErrorException::CErrorException(const char* function, int line, const char* file, const cu_error_t* err)
    : CException(function, line, file, err ? err->cu_error_id : -1), err_(cu_copy_error(err)) {
  describe();
}

// Takes over owned rather than copying it; a null owned gives error code -1. name must not be
// null, as it goes straight into a std::string.
CErrorException::CErrorException(const char* function, int line, const char* file, cu_error_t* owned,
                                 const char* name)
    : CException(function, line, file, owned ? owned->cu_error_id : -1), err_(owned), name_(name) {
  describe();
}

// Releases the present error first, so owned must be a different object.
void CErrorException::adopt(cu_error_t* owned) {
  cu_rel_error_1(err_);
  err_ = owned;
  setErrorCode(owned ? owned->cu_error_id : -1);
  describe();
}

// The text comes along with the base class copy, so describe is not needed.
CErrorException::CErrorException(const CErrorException& o)
    : CException(o), err_(cu_copy_error(o.err_)), name_(o.name_) {}

CErrorException& CErrorException::operator=(const CErrorException& o) {
  // On self-assignment the release below would free the error that is about to be copied.
  if (this != &o) {
    CException::operator=(o);
    cu_rel_error_1(err_);
    err_ = cu_copy_error(o.err_);
    name_ = o.name_;
  }
  return *this;
}

CErrorException::~CErrorException() { cu_rel_error_1(err_); }

cu_error_t* CErrorException::copyError() const { return cu_copy_error(err_); }

// setWhat stores its own string, so the library's text can be released at once. Without an error
// or a message text, what() is the bare name.
void CErrorException::describe() {
  char* text = nullptr;
  if (err_ && cu_get_errmsg_1(err_, &text) == 0 && text) {
    setWhat(name_ + ": " + text);
    cu_rel_errmsg_1(text);
  } else {
    setWhat(name_);
  }
}

CNoMemory::CNoMemory(const char* function, int line, const char* file)
    : CErrorException(function, line, file, "_RMF", -1, 0, 1, 0x10001, nullptr, "kzrmf.cat", 1, 1,
                      "2610-400 The resource manager ran out of memory.\n") {}

}  // namespace norq_base
