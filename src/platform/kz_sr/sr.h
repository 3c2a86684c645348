// The registry: trees of tables, each table one file in a tree's directory
// ("platform/kz_sr/table_file.h"), reached through mount points.
//
// Decisions taken for this stand-in (the system leaves them open):
// - Handles (trees, tables, select results) are numbers into a table of this library,
//   never addresses; 0 is never a handle. A handle may be used from several threads.
//   Closing a table closes the results selected from it; closing a tree closes every
//   table opened through it.
// - Mount flag: SR_MOUNT_READ_WRITE (1) allows changes, 0 mounts read-only (changes
//   give SR_PERMISSION_DENIED). The directory must exist. Table paths are the mount
//   point, '/', then the table's path; each part of the path is 1..255 printable
//   characters without '/', ',' or a leading '.'.
// - A table handle holds the table as it was when opened (or as its own last change
//   left it): row numbers stay stable while a caller walks them. Every change re-reads
//   the file under the tree's write lock, applies itself to what is on disk now, and
//   writes the whole table anew: a new file is written beside the old one (created
//   exclusively, never through a link), flushed, and renamed over it, then the
//   directory is flushed. Readers take no lock and see the old or the new table, never
//   a part. The write lock is a whole-file lock on ".sr_lock" in the tree's directory,
//   so changes of all threads and processes are serialised and none is lost. Leftover
//   new files of a writer that died are removed by the next change.
// - Every committed change adds 1 to the table's change counter; a new table starts
//   at 1.
// - Selection strings are expressions of "platform/kz_cu/expr/cu_expr.h" (its whole
//   language) over the table's columns; null or "" selects every row. Values for
//   positional variables ("$RH", "$S", ...) are passed to the *_bound_1 calls as
//   name/type/value triples; a variable that is not given, or whose type does not fit
//   the column it is compared with, gives SR_BAD_VARIABLE_TYPE, a text that is not an
//   expression over the columns SR_BAD_SELECTION. A row whose evaluation fails (for
//   instance a subscript beyond its array) does not match.
// - sr_add_row_1: columns not given take their default value; the primary key must be
//   given. A SR_PRIMARY_KEY column's values are unique; SR_PRIMARY_KEY_NOCHECK is not
//   checked (sr_set_fields_by_key_1 then changes every row with the key).
// - Values handed out: sr_get_field_by_index_1 gives pointers that stay valid until the
//   handle is closed; sr_get_fields_by_index_1 gives each variable value as one block
//   the caller frees with free().
// - After any failure the calling thread's error object (cu_get_error_1) holds the text.
//   A corrupt or empty table file gives SR_TABLE_UNREADABLE and nothing else.
// - Tree directory of the tools: "KZ_SR_FS_HOME", default "/var/kz/IW/registry/local_tree"
//   (sr_default_tree_directory_1).
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"

typedef std::uint64_t sr_opaque_handle_t;

enum {
  SR_SUCCESS = 0,
  SR_IO_ERROR = 12,             // the file system refused an operation (error text says which)
  SR_OUT_OF_SPACE = 13,
  SR_TABLE_UNREADABLE = 14,
  SR_NO_MEMORY = 15,            // memory ran out (13 is kept for the file system's space)
  SR_INVALID_ARGUMENT = 101,    // a null pointer or a value out of range
  SR_BAD_PATH = 102,
  SR_BAD_HANDLE = 103,
  SR_COLUMN_NOT_FOUND = 104,
  SR_BAD_COLUMN = 105,          // bad column definition or value for a column
  SR_DUPLICATE_COLUMN = 106,
  SR_NO_PRIMARY_KEY = 107,
  SR_DUPLICATE_KEY = 108,       // several primary keys, or a key value already present
  SR_BAD_VARIABLE_TYPE = 109,
  SR_BAD_SELECTION = 110,
  SR_ROW_NOT_FOUND = 111,       // a row index past the last row
  SR_NO_SUCH_TABLE = 200,
  SR_TABLE_EXISTS = 201,
  SR_KEY_NOT_FOUND = 202,
  SR_NO_MATCH = 205,
  SR_PERMISSION_DENIED = 206,
};

enum { SR_MODE_READ = 1, SR_MODE_WRITE = 2 };
enum { SR_MOUNT_READ_ONLY = 0, SR_MOUNT_READ_WRITE = 1 };

typedef enum {
  SR_UNKNOWN_QUALIFIER = 0,
  SR_SYSTEM = 1,
  SR_STANDARD = 2,
  SR_PRIMARY_KEY = 3,
  SR_PRIMARY_KEY_NOCHECK = 4,
} sr_qualifier_t;

typedef struct {
  kz_data_type_t data_type;
  char* name;
} sr_sd_field_def_t;

// A structured-data definition: `number_of_fields` entries follow (allocate with
// SR_SD_DEF_SIZE).
typedef struct {
  std::uint32_t number_of_fields;
  sr_sd_field_def_t fields[1];
} sr_sd_def_t;
#define SR_SD_DEF_SIZE(n) (offsetof(sr_sd_def_t, fields) + ((n) ? (n) : 1) * sizeof(sr_sd_field_def_t))

typedef struct {
  char* name;
  kz_data_type_t data_type;
  sr_qualifier_t qualifier;
  std::int32_t properties;
  sr_sd_def_t* sd_definition;  // types 11 and 22; null otherwise
  kz_value_t default_value;
} sr_column_struct_t;

typedef struct {
  std::uint32_t number_of_columns;
  std::uint32_t number_of_rows;   // the second word
  std::uint64_t table_change_counter;
  char* table_name;               // with the mount point
  sr_column_struct_t* column_definitions;  // table order, key first; null when not asked for
} sr_table_metadata_t;

// A value for a positional variable of a selection string ("$name").
typedef struct {
  const char* name;        // without the '$'
  kz_data_type_t type;
  kz_value_t value;        // pointers stay the caller's; read during the call only
} sr_binding_t;

// Every call may be made from any thread; calls that change a table block on the
// tree's write lock while another thread or process changes a table of the same tree.

// A new tree (no mount points yet). The three integers are unused.
int sr_open_tree_1(sr_opaque_handle_t* tree, int, int, int);
int sr_close_tree_1(sr_opaque_handle_t tree);

// Table paths under `mount_point` name files in `directory` (see the flag above).
int sr_mount_local_tree_1(sr_opaque_handle_t tree, const char* mount_point, const char* directory, int flag);
int sr_unmount_local_tree_1(sr_opaque_handle_t tree, const char* mount_point);

int sr_open_table_1(sr_opaque_handle_t tree, const char* path, int mode, sr_opaque_handle_t* table);

// Creates a table from `count` descriptors (exactly one primary key; it becomes the
// first column) and opens it in `mode`.
int sr_create_table_1(sr_opaque_handle_t tree, const char* path, const sr_column_struct_t* columns,
                      std::uint32_t count, int mode, sr_opaque_handle_t* table);
int sr_close_table_1(sr_opaque_handle_t table);

// Counters, and with `with_columns` set the column definitions; free with
// sr_free_table_metadata_1.
int sr_get_table_metadata_1(sr_opaque_handle_t table, int with_columns, sr_table_metadata_t** metadata);
int sr_free_table_metadata_1(sr_table_metadata_t* metadata);

// The rows matching `selection`, with the named columns (count 0: all), as a new
// read-only table handle.
int sr_select_1(sr_opaque_handle_t table, const char* const* names, std::uint32_t count,
                sr_opaque_handle_t* result, const char* selection);
int sr_select_bound_1(sr_opaque_handle_t table, const char* const* names, std::uint32_t count,
                      sr_opaque_handle_t* result, const char* selection, const sr_binding_t* bindings,
                      std::uint32_t binding_count);

// One field of row `row` (see "Values handed out").
int sr_get_field_by_index_1(sr_opaque_handle_t table, std::uint32_t row, const char* name, kz_value_t* value);

// Several fields into *values[i]; variable values newly allocated (free()).
int sr_get_fields_by_index_1(sr_opaque_handle_t table, std::uint32_t row, const char* const* names,
                             kz_value_t* const* values, std::uint32_t count);

// Changes fields of the row(s) whose primary key equals `key`.
int sr_set_fields_by_key_1(sr_opaque_handle_t table, kz_value_t key, const char* const* names,
                           const kz_value_t* const* values, std::uint32_t count);

int sr_add_row_1(sr_opaque_handle_t table, const char* const* names, const kz_value_t* const* values,
                 std::uint32_t count);

// Deletes the rows matching `selection`; SR_NO_MATCH when none does.
int sr_delete_rows_1(sr_opaque_handle_t table, const char* selection);
int sr_delete_rows_bound_1(sr_opaque_handle_t table, const char* selection, const sr_binding_t* bindings,
                           std::uint32_t binding_count);

// Adds columns at the end; rows take the new columns' defaults.
int sr_add_columns_1(sr_opaque_handle_t table, const sr_column_struct_t* columns, std::uint32_t count);

int sr_delete_table_1(sr_opaque_handle_t tree, const char* path);

// Full paths of the tables whose path starts with `prefix`, sorted; free with
// sr_free_table_list_1. A prefix that does not begin with '/' or holds a character no
// table path has (',' or a control character) gives SR_BAD_PATH.
int sr_list_tables_1(sr_opaque_handle_t tree, const char* prefix, char*** names, std::uint32_t* count);
int sr_free_table_list_1(char** names, std::uint32_t count);

// Prints the table (definition, then rows) on standard output.
int sr_i_dump_table(sr_opaque_handle_t table);

// The local tree directory: "KZ_SR_FS_HOME" when set and not empty, else the default.
const char* sr_default_tree_directory_1(void);
