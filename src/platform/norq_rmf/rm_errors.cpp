/*
 * Turns failures of different origin into error objects and exceptions. Common errors are looked
 * up by number in one table and packaged from its row; the exception classes build their error in
 * the constructor. The mapping functions go between the forms: a caught exception becomes an error
 * object, a library's return code becomes a throw, and ids or daemon responses are matched against
 * range tables in which the first matching row wins.
 */
#include "platform/norq_rmf/rm_errors.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace {

// Rows are found by number, so their order is free. The message number equals the low byte of the
// error number (0x18026 ends in 0x26, message 38) except in the last row, where 0x20002 has
// message 39; read it from the row instead of computing it.
const rm_common_error_t kCommon[] = {
    {RM_CERR_NO_MEMORY, RM_CATALOG, 1, 1, "2610-400 The resource manager ran out of memory.\n"},
    {RM_CERR_INTERNAL, RM_CATALOG, 1, 2, "2610-401 An internal error occurred in the resource manager.\n"},
    {RM_CERR_NOT_SETTABLE, RM_CATALOG, 1, 5, "2610-405 The attribute cannot be set.\n"},
    {RM_CERR_NO_ATTRIBUTE, RM_CATALOG, 1, 6, "2610-406 The attribute identifier is not valid.\n"},
    {RM_CERR_CLASS_UNKNOWN, RM_CATALOG, 1, 7, "2610-407 The resource class is not recognised.\n"},
    {RM_CERR_NO_RESOURCE, RM_CATALOG, 1, 8, "2610-408 No resource is defined for the resource handle.\n"},
    {RM_CERR_NOT_MONITORED, RM_CATALOG, 1, 10, "2610-410 The attribute is not monitored for this resource.\n"},
    {RM_CERR_NOT_UNDEFINABLE, RM_CATALOG, 1, 13, "2610-413 The resource cannot be undefined.\n"},
    {RM_CERR_NO_ACTION, RM_CATALOG, 1, 14, "2610-414 The action identifier is not valid.\n"},
    {RM_CERR_BAD_VALUE, RM_CATALOG, 1, 15, "2610-415 A value is not allowed.\n"},
    {RM_CERR_NOT_SUPPORTED, RM_CATALOG, 1, 16, "2610-416 The operation is not supported by this resource.\n"},
    {RM_CERR_WRONG_TYPE, RM_CATALOG, 1, 20, "2610-420 The data type of a value is not the attribute's.\n"},
    {RM_CERR_WRONG_VARIETY, RM_CATALOG, 1, 21, "2610-421 The attribute does not apply to this resource.\n"},
    {RM_CERR_REQUIRED_MISSING, RM_CATALOG, 1, 22, "2610-422 An attribute required to define the resource is missing.\n"},
    {RM_CERR_INVALID_FOR_DEFINE, RM_CATALOG, 1, 23, "2610-423 An attribute cannot be given when the resource is defined.\n"},
    {RM_CERR_NOT_ANSWERED, RM_CATALOG, 1, 24, "2610-424 The resource manager did not answer the request.\n"},
    {RM_CERR_BAD_SELECTION, RM_CATALOG, 1, 25, "2610-425 The selection string is not valid.\n"},
    {RM_CERR_NOT_PROCESSED, RM_CATALOG, 1, 38, "2610-438 The attribute was not processed because another one failed.\n"},
    {RM_CERR_ON_OTHER_NODE, RM_CATALOG, 1, 39, "2610-439 The resource is served on another node.\n"},
};
const rm_common_error_t kGeneric = {0, RM_CATALOG, 1, 99, "2610-499 The resource manager reported error %1$d.\n"};

const char* what_text(const std::exception& e) { return e.what() ? e.what() : "exception"; }

}  // namespace

// Never returns null. RMPkgCommonError recognises an unknown number by comparing the result with
// the address of kGeneric.
const rm_common_error_t* rm_get_common_error(int number) {
  for (const auto& c : kCommon)
    if (c.number == number) return &c;
  return &kGeneric;
}

namespace norq_rmf {

cu_error_t* RMPkgCommonError(int number, const char* function, ...) {
  const rm_common_error_t* c = rm_get_common_error(number);
  cu_error_t* e = nullptr;
  va_list ap;
  va_start(ap, function);
  if (c == &kGeneric) {
    // The generic text has an insert, which is filled with the number itself. The error also keeps
    // that number as its id: 0x10003 gives id 65539 and a text ending in "reported error 65539."
    cu_pkg_error_1(&e, number, function ? function : "", c->catalog, c->set, c->msgnum, c->text, number);
  } else {
    cu_vpkg_error_1(&e, number, function ? function : "", c->catalog, c->set, c->msgnum, c->text, ap);
  }
  va_end(ap);
  return e;
}

namespace {
// The failing code appears only in the text; the error id is RM_CERR_INTERNAL whatever the code.
// RMOperError therefore also stores the code with setErrorCode, for handlers that need it as a
// number.
cu_error_t* oper_error(const char* function, const char* operation, int code) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, RM_CERR_INTERNAL, function ? function : "", RM_CATALOG, 1, 3,
                 "2610-402 The operation %1$s failed with code %2$d.\n", operation ? operation : "?", code);
  return e;
}
}  // namespace

RMOperError::RMOperError(const char* function, int line, const char* file, const char* operation, int code)
    : CErrorException(function, line, file, oper_error(function, operation, code), "RMOperError") {
  setErrorCode(code);
}

// A msgNum of 0 selects message 2. This class, RMNoTrace, RMNoTable and RMSessionError all carry
// the id RM_CERR_INTERNAL, so a handler tells them apart by type or message number, not by id.
RMInternalError::RMInternalError(const char* function, int line, const char* file, int msgNum)
    : CErrorException(function, line, file, "_RMF", -1, 0, 1, RM_CERR_INTERNAL, function, RM_CATALOG, 1,
                      msgNum ? msgNum : 2, "2610-401 An internal error occurred in the resource manager: %1$s\n",
                      function ? function : "?") {}

RMNoTrace::RMNoTrace(const char* function, int line, const char* file)
    : CErrorException(function, line, file, "_RMF", -1, 0, 1, RM_CERR_INTERNAL, function, RM_CATALOG, 1, 4,
                      "2610-403 The trace component cannot be created.\n") {}

RMNoTable::RMNoTable(const char* function, int line, const char* file, const char* table)
    : CErrorException(function, line, file, "_RMF", -1, 0, 1, RM_CERR_INTERNAL, function, RM_CATALOG, 1, 9,
                      "2610-409 The registry table %1$s does not exist.\n", table ? table : "?") {}

RMSessionError::RMSessionError(const char* function, int line, const char* file, const char* manager,
                               const char* why, int code)
    : CErrorException("RMSessionError", function, line, file, "_RMF", -1, 0, 1, RM_CERR_INTERNAL, function,
                      RM_CATALOG, 1, 11, "2610-411 The resource manager %1$s cannot start its session: %2$s\n", manager ? manager : "?",
                      why && *why ? why : "?") {
  // The errno is not part of the message; it is available only as the exception's error code.
  setErrorCode(code);
}

RMCommonError::RMCommonError(const char* function, int line, const char* file, int number)
    : CErrorException(function, line, file, RMPkgCommonError(number, function), "RMCommonError") {}

// The most specific form is tried first, so a framework error keeps its own id and message. A
// CErrorException that holds no error falls through and is reported as an internal error with its
// what() text.
cu_error_t* RMMapExceptionToError(const std::exception& e) {
  if (auto* ce = dynamic_cast<const norq_base::CErrorException*>(&e)) {
    if (ce->getError()) return ce->copyError();
  }
  if (dynamic_cast<const std::bad_alloc*>(&e)) return RMPkgCommonError(RM_CERR_NO_MEMORY, "RMMapExceptionToError");
  cu_error_t* out = nullptr;
  cu_pkg_error_1(&out, RM_CERR_INTERNAL, "RMMapExceptionToError", RM_CATALOG, 1, 2,
                 "2610-401 An internal error occurred in the resource manager: %1$s\n", what_text(e));
  return out;
}

// Rethrowing is the way to look inside an exception_ptr. A null pointer, or a thrown object not
// derived from std::exception, ends at the last line as the plain internal error.
cu_error_t* RMMapExceptionToError(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return RMMapExceptionToError(e);
  } catch (...) {
  }
  return RMPkgCommonError(RM_CERR_INTERNAL, "RMMapExceptionToError");
}

// Returns only when rc is 0. If the library left an error with a non-zero id, that error is thrown
// as a plain CErrorException; otherwise an RMOperError is built from the operation and rc.
void RMMapErrorToException(const char* function, const char* operation, int rc) {
  if (rc == 0) return;
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  if (e && e->cu_error_id != 0) {
    norq_base::CErrorException ex(function, 0, "", e);
    cu_rel_error_1(e);
    throw ex;
  }
  cu_rel_error_1(e);
  throw RMOperError(function, 0, "", operation, rc);
}

// A `mapped` of 0 means the id is kept, so the second row matches a whole range without changing
// it.
const RMErrorMapTable RMErrorMapTable_default[] = {
    {RM_CERR_NO_MEMORY, RM_CERR_NO_MEMORY, RM_CERR_NO_MEMORY},
    {0x10000, 0x1ffff, 0},  // common errors stay as they are
};
const unsigned RMErrorMapCount = sizeof RMErrorMapTable_default / sizeof RMErrorMapTable_default[0];

// The id of an existing error takes precedence over rc. With the default table, rc 0x10005 and a
// null *err match the second row: the id stays 0x10005 and a common error is made for it. An rc of
// 5 matches no row, so 5 is returned and *err stays as it was.
int RMMapError(int rc, cu_error_t** err, const RMErrorMapTable* table, unsigned count) {
  int id = err && *err ? (*err)->cu_error_id : rc;
  for (unsigned i = 0; i < count; ++i) {
    if (id < table[i].lo || id > table[i].hi) continue;
    int mapped = table[i].mapped ? table[i].mapped : id;
    if (err && *err) (*err)->cu_error_id = mapped;
    else if (err) *err = RMPkgCommonError(mapped, "RMMapError");
    return mapped;
  }
  return id;
}

const RMRspMap RMRspMap_default[] = {
    {0, 0, 0x7fffffff, RM_CATALOG, 1},
};
// Written by hand: it must equal the number of rows above, since RMMapRspToError indexes up to it.
const unsigned RMRspMapSize = 1;

cu_error_t* RMMapRspToError(const RMRspError& rsp, const RMRspMap* map, unsigned size, int createIfNoMatch) {
  for (unsigned i = 0; i < size; ++i) {
    if (map[i].compId != rsp.component || rsp.msgnum < map[i].loMsgId || rsp.msgnum > map[i].hiMsgId) continue;
    cu_error_t* e = nullptr;
    // Catalog and set are taken as a pair: both from the response when it names a catalog, else
    // both from the row. The message travels as an insert, so percent signs in it are not read as
    // formats.
    cu_pkg_error_1(&e, rsp.errnum, "", rsp.catalog && *rsp.catalog ? rsp.catalog : map[i].catalog,
                   rsp.catalog && *rsp.catalog ? rsp.set : map[i].set, rsp.msgnum, "%1$s",
                   rsp.msg ? rsp.msg : "");
    return e;
  }
  if (!createIfNoMatch) return nullptr;
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, rsp.errnum, "", RM_CATALOG, 1, 99, "%1$s", rsp.msg ? rsp.msg : "");
  return e;
}

}  // namespace norq_rmf
