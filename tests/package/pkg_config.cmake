# Builds and runs the package consumer as a project without CMake would: with the flags that
# `pkg-config --cflags tolvex` gives for the installed prefix, and the version that
# `pkg-config --modversion tolvex` reports, which the program checks against the headers.
#   cmake -DTOLVEX_PREFIX=... -DTOLVEX_WORK_DIR=... -DPKG_CONFIG=... -DCXX=... -P pkg_config.cmake
cmake_minimum_required(VERSION 3.14)

foreach(var IN ITEMS TOLVEX_PREFIX TOLVEX_WORK_DIR PKG_CONFIG CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pkg_config.cmake: ${var} is not set")
  endif()
endforeach()

# Only the installed prefix: a tolvex.pc installed on the system must not answer instead.
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVEX_PREFIX}/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

function(pkg_config out)
  execute_process(COMMAND "${PKG_CONFIG}" ${ARGN} tolvex
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg_config.cmake: pkg-config ${ARGN} tolvex failed:\n${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

pkg_config(cflags --cflags)
pkg_config(version --modversion)
message(STATUS "pkg-config: --cflags '${cflags}', --modversion '${version}'")
separate_arguments(cflags UNIX_COMMAND "${cflags}")

file(REMOVE_RECURSE "${TOLVEX_WORK_DIR}")
file(MAKE_DIRECTORY "${TOLVEX_WORK_DIR}")
set(program "${TOLVEX_WORK_DIR}/tolvex_consumer")
execute_process(
  COMMAND "${CXX}" -std=c++20 ${cflags} "-DTOLVEX_EXPECTED_VERSION=\"${version}\""
    "${CMAKE_CURRENT_LIST_DIR}/main.cpp" -o "${program}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg_config.cmake: compiling the consumer failed (${status})")
endif()
execute_process(COMMAND "${program}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg_config.cmake: the consumer failed (${status})")
endif()
