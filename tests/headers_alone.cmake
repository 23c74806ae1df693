# Every public header compiles on its own, in header-only and in compiled mode: a file that
# includes only it parses (-fsyntax-only) with no error.
#   cmake -DCXX=<compiler> -DINCLUDE=<include dir> -DWORK=<scratch dir> -P headers_alone.cmake
file(GLOB_RECURSE headers RELATIVE "${INCLUDE}" "${INCLUDE}/tolvex/*.hpp")
list(SORT headers)
file(MAKE_DIRECTORY "${WORK}")
set(source "${WORK}/header_alone.cpp")
set(failed "")
foreach(header IN LISTS headers)
  file(WRITE "${source}" "#include <${header}>\n")
  foreach(mode IN ITEMS "" "-DTOLVEX_COMPILED")
    execute_process(
      COMMAND "${CXX}" -std=c++20 ${mode} "-I${INCLUDE}" -fsyntax-only "${source}"
      RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      list(APPEND failed "${header} ${mode}")
      message("${header} ${mode}:\n${err}")
    endif()
  endforeach()
endforeach()
list(LENGTH headers count)
if(failed)
  message(FATAL_ERROR "headers that do not compile on their own: ${failed}")
endif()
message("all ${count} headers compile on their own, header-only and in compiled mode")
