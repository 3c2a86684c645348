/*
 * Turns a message index into its compiled-in text, and that text plus its inserts into an error
 * object. rk_error looks the text up through rk_text and hands it, along with the catalog name,
 * set number and index, to cu_vpkg_error_1, so one index picks both the catalog message and its
 * built-in text. The table is constant and each call keeps its state on its own stack, so nothing
 * here needs a lock.
 */
#include "recordkeeperd/core/rk_messages.h"

#include <cstdarg>

namespace recordkeeper {

namespace {

// The place of a text in this table is its RkMsg index, not the number printed in it:
// kMsgBadAction is 12 and finds "2639-016". A removed message must leave a placeholder behind, or
// the texts after it would move down one index and be given for the wrong errors. The conversions
// are numbered (%1$s, %2$d) and so name their insert by its place among the arguments, whatever
// order a sentence uses them in.
const char* const kTexts[kMessageCount] = {
    "Reserved: DO NOT USE!",
    "2639-000 Attribute identifier is not valid.\n",
    "2639-001 Error from registry call %1$s, rc=%2$d.\n",
    "2639-002 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2639-003 The Resource Handle specified does not exist.\n",
    "2639-005 Attribute \"%1$s\" is read-only and cannot be set.\n",
    "2639-006 Attribute \"%1$s\" appears in request more than once.\n",
    "2639-007 The value specified for attribute \"%1$s\" has the wrong data type.\n",
    "2639-008 Resource class name %1$s is not recognized by this resource manager.\n",
    "2639-009 The control point for resource class \"%1$s\" could not be initialized.\n",
    "2639-010 The control point for the target resource cannot not be initialized.\n",
    "2639-013 Attribute \"%1$s\" must be specified when a new resource is defined.\n",
    "2639-016 Action identifier %1$d is not valid for class \"%2$s\".\n",
    "2639-017 The number of elements in template field definition is not correct.\n",
    "2639-018 The data type of an element of a field definition is not valid.\n",
    "2639-019 Unknown subsystem name \"%1$s\" specified in template definition.\n",
    "2639-020 The name of a template field %1$d is either empty or contains characters which are not valid.\n",
    "2639-021 The data type of field \"%1$s\" is not valid.\n",
    "2639-022 The properties for field \"%1$s\" are not valid.\n",
    "2639-023 Field name \"%1$s\" has characteristics which are not consistent with uses in other templates.\n",
    "2639-024 The specified subsystem name is either empty or contains characters that are not valid.\n",
    "2639-025 The specified catalog name is either empty or contains characters that are not valid.\n",
    "2639-026 The subsystem \"%1$s\" cannot be deleted until all of its templates are deleted.\n",
    "2639-027 The specified template id is larger than the maximum of 65535.\n",
    "2639-028 The specified template id is already defined.\n",
    "2639-029 Subsystem name \"%1$s\" is already defined.\n",
    "2639-030 Incorrect number of fields in record for subsystem \"%1$s\".\n",
    "2639-031 The data type of a common field within an audit log record for subsystem \"%1$s\" is not correct.\n",
    "2639-032 Template id %1$d of subsystem \"%2$s\" is not defined.\n",
    "2639-033 Wrong data type in record field %1$d of template id %2$d for subsystem \"%3$s\".\n",
    "2639-034 There is no room in the Audit Log file to contain the new record.\n",
    "2639-035 The number of parameters passed to the retrieve records request is not valid.\n",
    "2639-036 The data type of one or more parameters on the retrieve records request is not valid.\n",
    "2639-037 The value of the detail parameter in a request to retrieve records from the audit log is not 0 or 1.\n",
    "2639-038 The number of parameters passed to the delete records request is not valid. It must be one.\n",
    "2639-039 The data type of one or more parameters for the delete records request is not valid.\n",
    "2639-040 The format string for the template is missing.\n",
    "2639-041 The format string for the template contains substitution specifiers which are not valid.\n",
    // 38 and 39 are no longer given: reserved so that the guards' two keep their numbers.
    "Reserved: DO NOT USE!",
    "Reserved: DO NOT USE!",
    "2639-044 The request is not allowed for subsystem \"%1$s\".\n",
    "2639-045 The request is allowed only for the super-user.\n",
};

}  // namespace

const char* rk_text(int index) {
  // Both ends are tested because the index is signed: -1 would read before the table and 42 just
  // past it.
  if (index < 0 || index >= kMessageCount) return "Bad message id for message set RecordKeeper_set";
  return kTexts[index];
}

// The compiler does not match the inserts against the text, so the caller must pass them in number
// and type as its conversions ask: kMsgTemplateUnknown takes an int, then a C string. A
// std::string has to be passed as its c_str().
cu_error_t* rk_error(int errorId, int index, ...) {
  va_list ap;
  va_start(ap, index);
  // Starts as null, so the caller gets a null pointer if the call below stores no object.
  cu_error_t* e = nullptr;
  cu_vpkg_error_1(&e, errorId, nullptr, kCatalog, kMessageSet, index, rk_text(index), ap);
  va_end(ap);
  return e;
}

}  // namespace recordkeeper
