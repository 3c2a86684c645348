// Exceptions of the resource-manager framework. Every framework and manager
// exception derives from CException; CErrorException carries an error object
// (cu_error_t) that it owns and copies on copy, so it may be thrown across
// threads and caught by value or reference. Any thread.
#pragma once

#include <exception>
#include <string>

#include "platform/kz_cu/cu_error.h"

namespace norq_base {

class CException : public std::exception {
 public:
  CException() = default;
  CException(const char* function, int line, const char* file, int code = -1);
  ~CException() override = default;
  const char* what() const noexcept override { return what_.c_str(); }
  int getErrorCode() const { return code_; }
  const char* getFunction() const { return function_.c_str(); }
  const char* getFile() const { return file_.c_str(); }
  int getLine() const { return line_; }

 protected:
  void setWhat(std::string w) { what_ = std::move(w); }
  void setErrorCode(int c) { code_ = c; }

 private:
  std::string function_, file_, what_ = "CException";
  int line_ = 0;
  int code_ = -1;
};

// An exception carrying an error object. The constructors with inserts type
// them from the default text as cu_pkg_error_1 does.
class CErrorException : public CException {
 public:
  // (function, line, file, trace component, -1, 0, 1, error id, ffdc id or null,
  //  catalog, set, message number, default text, inserts...)
  CErrorException(const char* function, int line, const char* file, const char* component, int, int, int,
                  int errorId, const char* ffdcId, const char* catalog, int set, int msgNum,
                  const char* defaultText, ...);
  // The same with the exception's name first.
  CErrorException(const char* name, const char* function, int line, const char* file, const char* component, int,
                  int, int, int errorId, const char* ffdcId, const char* catalog, int set, int msgNum,
                  const char* defaultText, ...);
  // Takes a copy of `err` (the caller keeps and releases its own).
  CErrorException(const char* function, int line, const char* file, const cu_error_t* err);
  CErrorException(const CErrorException& o);
  CErrorException& operator=(const CErrorException& o);
  ~CErrorException() override;

  // The carried error; the exception keeps ownership.
  const cu_error_t* getError() const { return err_; }
  // A copy the caller owns (cu_rel_error_1).
  cu_error_t* copyError() const;
  const char* getName() const { return name_.c_str(); }

 protected:
  // For derived classes that build their error themselves; takes ownership.
  CErrorException(const char* function, int line, const char* file, cu_error_t* owned, const char* name);
  void adopt(cu_error_t* owned);

 private:
  void describe();
  cu_error_t* err_ = nullptr;
  std::string name_ = "CErrorException";
};

// Out of memory.
class CNoMemory : public CErrorException {
 public:
  CNoMemory(const char* function, int line, const char* file);
};

// A deep copy of an error object (null for null); the caller releases it.
cu_error_t* cu_copy_error(const cu_error_t* err);

}  // namespace norq_base
