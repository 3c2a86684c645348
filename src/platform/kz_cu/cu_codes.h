// Return codes shared by the common utility library's calls.
//
// Decisions taken for this stand-in: the numbers 15 to 18 and 20 are those the
// code-set conversion callers test for; the other numbers are this library's own.
// Every failing call also leaves an error object for the calling thread
// (cu_get_error_1) with a message text.
#pragma once

enum {
  CU_SUCCESS = 0,
  CU_ERR_NOMEM = 15,          // out of memory
  CU_ERR_RESOURCE = 16,       // a system resource is not available
  CU_ERR_INVALID = 17,        // an argument is not valid
  CU_ERR_NOT_SUPPORTED = 18,  // conversion or function not supported
  CU_ERR_UNTRANSLATABLE = 19, // a text holds characters the target code set lacks
  CU_ERR_INTERNAL = 20,       // internal failure
  CU_ERR_CONFIG = 21,         // a configuration file is missing or malformed
  CU_ERR_NOT_FOUND = 22,      // the item asked for does not exist
};

// Catalog of this library's own messages (set 1).
#define CU_CATALOG "kzcu.cat"
