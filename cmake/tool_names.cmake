# Fails when a file under tools/ names the disk image library's inside: its global
# state `lib`, a drive's buffer `dDatablock`, the handle table or a field of a drive
# handle. The tools work on disks through the Disk object; the handle fields are read
# from the record itself (diskimage/model.hpp), so a new field is checked too.
# Run as: cmake -DSOURCE_ROOT=<tree> [-DMODEL_HEADER=<model.hpp>] -P tool_names.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "SOURCE_ROOT is not set")
endif()
if(NOT MODEL_HEADER)
  set(MODEL_HEADER "${SOURCE_ROOT}/diskimage/model.hpp")
endif()

file(READ "${MODEL_HEADER}" model)
if(NOT model MATCHES "struct TDriveHandle {([^}]*)}")
  message(FATAL_ERROR "${MODEL_HEADER} holds no struct TDriveHandle")
endif()
set(names lib dDatablock DriveHandles)
# Each member's name, just before its semicolon (a list's separator, so it drops out).
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" fields "${CMAKE_MATCH_1}")
list(APPEND names ${fields})
list(REMOVE_ITEM names "")
list(JOIN names "|" alternatives)
set(pattern "(^|[^A-Za-z0-9_])(${alternatives})([^A-Za-z0-9_]|$)")

set(violations 0)
file(GLOB_RECURSE sources "${SOURCE_ROOT}/tools/*.cpp" "${SOURCE_ROOT}/tools/*.hpp")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${pattern}")
      file(RELATIVE_PATH where "${SOURCE_ROOT}" "${source}")
      message(SEND_ERROR "${where}:${number}: a tool names ${CMAKE_MATCH_2}, inside the disk image library")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} line(s) of the tools reach into the library")
endif()
message(STATUS "No tool reaches into the library")
