#include "srcli/lib/srcli_texts.h"

#include <iterator>

namespace srcli {
namespace {

constexpr const char* kReserved = "Reserved: DO NOT USE!";

struct Entry {
  int number;
  const char* text;
};

// Set 1: only the messages the commands print; the catalog may hold the others.
const Entry kLib[] = {
    {0, kReserved},
    {1, "\nEnvironment Variables being used are: %1$s\n\n"},
    {13, "%1$s: 2607-003 Not a recognized operand: %2$s\n"},
    {23, "%1$s: 2607-013 A column was specified with an invalid name, type, qualifier, or default value.\n"},
    {24, "%1$s: 2607-014 Improper usage of command line flag: %2$s\n"},
    {25, "%1$s: 2607-015 Table %2$s not found.\n"},
    {28, "%1$s: 2607-018 No column data given.\n"},
    {38, "%1$s: 2607-228 Column name %2$s was not found in the table.\n"},
    {76, "%1$s: 2607-352 Invalid structured data definition.\n"},
    {79, "%1$s: 2607-355 Invalid command format-too many operands were entered.\n"},
    {80, "%1$s: 2607-356 Required memory could not be allocated.\n"},
    {81, "%1$s: 2607-357 A resource handle must be entered using the following format:\n\"0x0000 0x0000 0x00000000 "
         "0x00000000 0x00000000 0x00000000\" \ninstead of: \n\"%2$s\".\n"},
    {82, "%1$s: 2607-358 The binary value \"%2$s\" is not valid.\n"},
    {83, "%1$s: 2607-359 The structured data value \"%2$s\" does not have valid syntax.\n"},
    {84, "%1$s: 2607-360 The array value \"%2$s\" does not have valid syntax.\n"},
    {85, "%1$s: The string value \"%2$s\" has no closing quote.\n"},
};

const Entry kTbllist[] = {
    {0, kReserved},
    {1, "Usage: To list table data based on a selection criteria.\n  regtbllist-api [-D<OutDelimiter>] "
        "[-I<InDelimiter>] [-m][-n][-h] [-T][-V]\n              "
        "[-s <TableName>[::<SelectionString>][::<ColumnName>[::<ColumnName>...]]\n"},
    {2, "Listing information from table %1$s (%2$s).\n"},
    {3, "\nCommand Line Input:\n%1$s\n\n"},
    {4, "%1$s: 2607-361 You do not have permission to perform a select on table %2$s.\n"},
    {5, "%1$s: 2607-362 Invalid column name specified in the column list for table %2$s.\n"},
    {6, "%1$s: 2607-363 There is a type mismatch in a column.\n"},
    {7, "%1$s: 2607-364 Invalid column metadata was specified for table %2$s.\n"},
    {8, "%1$s: 2607-365 Invalid positional variable type was encountered.\n"},
};

const Entry kList[] = {
    {0, kReserved},
    {1, "Usage: To list directory contents. \n       reglist-api [-D<outDelimiter>] [-R] [-h] [-TV] Directory \n"},
    {2, "Listing directory %1$s\n"},
    {3, "\nCommand Line Input:\n%1$s\n\n"},
    {4, "A matching table prefix was not found.\n"},
    {5, "Usage: To list tables with a specified table prefix. \n       reglist-api [-h] [-TV] table_prefix \n"},
    {6, "%1$s: 2607-371 You do not have the required permission to list directory %2$s.\n"},
    {7, "%1$s: 2607-372 The directory %2$s does not exist.\n"},
    {8, "%1$s: 2607-373 The specified path name %2$s is invalid.\n"},
};

const Entry kTbldel[] = {
    {0, kReserved},
    {1, "Usage: To remove SR table. \n       regtbldel-api [-h] [-TV] <TableName> \n"},
    {2, "Removing table %1$s.\n"},
    {3, "\nCommand Line Input:\n%1$s\n\n"},
    {4, "%1$s: 2607-381 You do not have permission to remove table %2$s.\n"},
    {5, "%1$s: 2607-382 The table %2$s does not exist in the System Registry.\n"},
    {6, "%1$s: 2607-383 Table %2$s is locked.\n"},
    {7, "%1$s: 2607-384 The specified path name %2$s is invalid.\n"},
};

const Entry kRowdel[] = {
    {0, kReserved},
    {1, "Usage: To remove rows from SR table satisfying given selection criteria. \n       regrowdel-api "
        "[-I<InDelimiter>] [-h] [-TV] \n                   [-s <TableName>::<SelectionString>] \n"},
    {2, "Attempting to remove rows corresponding to %1$s from table %2$s.\n"},
    {3, "\nCommand Line Input:\n%1$s\n\n"},
    {4, "%1$s: 2607-391 You do not have permission to remove rows from table %2$s.\n"},
    {5, "%1$s: 2607-392 No rows were found to satisfy the selection criteria.\n"},
    {6, "%1$s: 2607-393 Selection string is required for this command.\n"},
    {7, "%1$s: 2607-394 Invalid positional variable type was encountered.\n"},
    {8, "%1$s: 2607-395 Filesystem containing persistent Registry ran out of space.\n"},
};

const Entry kTblmake[] = {
    {0, kReserved},
    {1, "Usage: To create table in System Registry.\n       regtblmake-api [-h][-TV][-I<inDelimiter>] "
        "Table::col::Name::\n                  type::data_type::[qual::Qualifier::\n                  "
        "sd_defn::name::Element_name::type::Element_data_type ..::::\n                  def::Default_value] ...\n"},
    {2, "Making table %1$s (%2$s).\n"},
    {3, "%1$s: 2607-401 You do not have the correct permissions on the parent directory to make table %2$s.\n"},
    {4, "%1$s: 2607-402 Table %2$s could not be made because it already exists in the current System Registry "
        "working directory.\n"},
    {5, "%1$s: 2607-403 No primary key column specified for table %2$s.\n"},
    {6, "%1$s: 2607-404 More than one primary key column specified.\n"},
    {7, "%1$s: 2607-405 Duplicate column name found in column definition data.\n"},
    {8, "%1$s: 2607-406 A column was specified  with an invalid name, type, qualifier, or default value.\n"},
    {9, "%1$s: 2607-407 Invalid data type was specified.\n"},
    {10, "%1$s: 2607-408 A directory in the path %2$s does not exist.\n"},
    {11, "%1$s: 2607-408 The specified table name %2$s is not valid.\n"},
    {12, "%1$s: 2607-410 Filesystem containing persistent Registry ran out of space.\n"},
};

const Entry kColadd[] = {
    {0, kReserved},
    {1, "Usage: To add new columns to existing System Registry Table.\n       regcoladd-api [-h][-TV][-I<inDelimiter>] "
        "Table::col::Name::\n                   type::data_type::[sd_defn::name::Element_name::\n                   "
        "type::Element_data_type ...::::def::Default_value] ...\n"},
    {2, "Making new columns in table %1$s (%2$s).\n"},
    {3, "Input file: %1$s\nTable: %2$s.\n"},
    {4, "%1$s: 2607-411 You do not have the correct permissions on the parent directory to add columns in Table "
        "%2$s.\n"},
    {5, "%1$s: 2607-412 Duplicate primary key column specified in input data.\n"},
    {6, "%1$s: 2607-413 Duplicate column name found in column definition data.\n"},
    {7, "%1$s: 2607-414 A column was specified  with an invalid name, type, qualifier, or default value.\n"},
    {8, "%1$s: 2607-415 Invalid data type was specified.\n"},
    {9, "%1$s: 2607-416 Filesystem containing persistent Registry ran out of space.\n"},
};

const Entry kTbldef[] = {
    {0, kReserved},
    {1, "Usage: To list table definition.\n regtbldef-api [-D<OutDelimiter>] [-I<InDelimiter>] [-p][-M][-h] "
        "[-T][-V]\n           <TableName>[::<ColumnName>[::<ColumnName>...]] \n"},
    {2, "Listing table definition %1$s.\n"},
    {3, "%1$s: 2607-421 You do not have the required permission to read table %2$s.\n"},
    {4, "%1$s: 2607-422 Column name is missing on the command line.\n"},
};

const Entry kRowadd[] = {
    {0, kReserved},
    {1, "Usage: To add a new row to an existing SR Table. \n       regrowadd-api [-I<inDelimiter>] [-h] [-TV] "
        "<TableName>::<ColumnName>\n                   ::<ColumnValue>::<ColumnName>::<ColumnValue> \n"},
    {2, "Making rows in table %1$s.\n"},
    {3, "Command line input:\n%1$s\n"},
    {4, "%1$s: 2607-451 You do not have permission to make rows in table %2$s.\n"},
    {5, "%1$s: 2607-452 A primary key column value for table %2$s must be specified.\n"},
    {6, "%1$s: 2607-453 A column name specified was not found in table %2$s.\n"},
    {7, "%1$s: 2607-454 Duplicate primary key column value found.\n"},
    {8, "%1$s: 2607-455 Filesystem containing persistent Registry ran out of space.\n"},
};

const Entry kFieldset[] = {
    {0, kReserved},
    {1, "Usage: To update fields in a SR Table. \n       regfieldset-api [-I<inDelimiter>] [-h] [-TV] \n           "
        "        [-k <TableName>::<KeyColumnName>::<KeyColumnValue>::::\n                        "
        "<ColumnName>::<ColumnValue>..] \n                   [-s <TableName>::<'SelectionString'>::<ColumnName>:: "
        "\n                   <ColumnValue>....\n"},
    {2, "Changing fields in table %1$s (%2$s).\n"},
    {3, "\nCommand Line Input:%1$s\n\n"},
    {4, "%1$s: 2607-461 You do not have permission to change fields in table %2$s.\n"},
    {5, "%1$s: 2607-462 The key value was not found in the table.\n"},
    {6, "%1$s: 2607-463 One or more columns specified were not found in the table.\n"},
    {7, "%1$s: 2607-464 One or more column names or field values are null.\n"},
    {8, "%1$s: 2607-465 Incorrect format for key column definition %2$s.\n"},
    {9, "%1$s: 2607-466 Filesystem containing persistent Registry ran out of space.\n"},
};

struct Set {
  int set;
  const Entry* entries;
  int count;
};

template <std::size_t N>
constexpr Set make(int set, const Entry (&e)[N]) {
  return Set{set, e, static_cast<int>(N)};
}

const Set kSets[] = {make(kLibSet, kLib),        make(kSetTbllist, kTbllist), make(kSetList, kList),
                     make(kSetTbldel, kTbldel),  make(kSetRowdel, kRowdel),   make(kSetTblmake, kTblmake),
                     make(kSetColadd, kColadd),  make(kSetTbldef, kTbldef),   make(kSetRowadd, kRowadd),
                     make(kSetFieldset, kFieldset)};

const Set* find_set(int set) {
  for (const Set& s : kSets)
    if (s.set == set) return &s;
  return nullptr;
}

}  // namespace

const int kAllSets[] = {kLibSet,     kSetTbllist, kSetList,   kSetTbldel,  kSetRowdel, kSetTblmake,
                        kSetColadd,  kSetTbldef,  kSetRowadd, kSetFieldset, 0};

const char* builtin_text(int set, int number) {
  const Set* s = find_set(set);
  if (!s) return nullptr;
  for (int i = 0; i < s->count; ++i)
    if (s->entries[i].number == number) return s->entries[i].text;
  return nullptr;
}

int last_number(int set) {
  const Set* s = find_set(set);
  return s ? s->entries[s->count - 1].number : 0;
}

}  // namespace srcli
