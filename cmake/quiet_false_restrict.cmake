# GCC 12 reports a false -Wrestrict overlap inside std::string concatenation at -O3
# (the copy of a short literal in operator+). Sources where it fires are named with
# vesparo_quiet_false_restrict(file ...); the test programs, where it fires in many
# files, with vesparo_quiet_false_restrict(TARGETS target ...).
set(VESPARO_GCC12 OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(VESPARO_GCC12 ON)
endif()
function(vesparo_quiet_false_restrict)
  if(NOT VESPARO_GCC12)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 quiet "" "" TARGETS)
  if(quiet_TARGETS)
    foreach(target IN LISTS quiet_TARGETS)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endforeach()
  endif()
  if(quiet_UNPARSED_ARGUMENTS)
    set_source_files_properties(${quiet_UNPARSED_ARGUMENTS} PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
