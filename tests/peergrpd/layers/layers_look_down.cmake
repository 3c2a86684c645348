# The group daemon's layers only look down: a file under src/peergrpd/<LAYER>
# includes headers of that folder and of the folders in BELOW only, and its
# CMakeLists.txt files link no peergrpd library of another folder.
# cmake -DPGD=<src/peergrpd> -DLAYER=<folder> -DBELOW=<folder;...> -P layers_look_down.cmake
# Fails, naming each file and line, when a file looks up.
cmake_minimum_required(VERSION 3.25)
if(NOT PGD OR NOT IS_DIRECTORY ${PGD}/${LAYER})
  message(FATAL_ERROR "layers_look_down: give -DPGD=<src/peergrpd> and -DLAYER=<folder>")
endif()
set(_allowed ${LAYER} ${BELOW})
set(_found "")

file(GLOB_RECURSE _sources ${PGD}/${LAYER}/*.h ${PGD}/${LAYER}/*.cpp)
foreach(_file IN LISTS _sources)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"peergrpd/")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE ".*\"peergrpd/([^/\"]+)/.*" "\\1" _folder "${_line}")
    if(NOT _folder IN_LIST _allowed)
      file(RELATIVE_PATH _rel ${PGD} ${_file})
      string(STRIP "${_line}" _line)
      list(APPEND _found "${_rel}: ${_line}")
    endif()
  endforeach()
endforeach()

# Libraries are named peergrpd_<folder>[_<part>].
file(GLOB_RECURSE _lists ${PGD}/${LAYER}/CMakeLists.txt)
foreach(_list IN LISTS _lists)
  file(READ ${_list} _text)
  string(REGEX MATCHALL "peergrpd_[a-z]+" _libs "${_text}")
  foreach(_lib IN LISTS _libs)
    string(REGEX REPLACE "^peergrpd_" "" _folder "${_lib}")
    if(NOT _folder IN_LIST _allowed)
      file(RELATIVE_PATH _rel ${PGD} ${_list})
      list(APPEND _found "${_rel}: links ${_lib}")
    endif()
  endforeach()
endforeach()

if(_found)
  list(REMOVE_DUPLICATES _found)
  list(JOIN _found "\n  " _text)
  message(FATAL_ERROR "${LAYER} looks up at a layer above it:\n  ${_text}")
endif()
