# One library target per source folder. Sources are the folder's *.cc files; an implementation file
# for the other OS (*_win.cc in the Linux build, *_linux.cc in the Windows one) is left out.
# ZENVORA_OS_SUFFIX names this OS's files, for targets that list their sources.
if(WIN32)
  set(ZENVORA_OS_SUFFIX "_win")
  set(ZENVORA_OTHER_OS_SUFFIX "_linux")
else()
  set(ZENVORA_OS_SUFFIX "_linux")
  set(ZENVORA_OTHER_OS_SUFFIX "_win")
endif()
function(zenvora_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "${ZENVORA_OTHER_OS_SUFFIX}\\.cc$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# A built program's path as a test program names it (in a compile definition of
# $<TARGET_FILE:...>): the Windows build runs under Wine, whose drive Z: is the host's root.
set(ZENVORA_HOST_ROOT "$<$<BOOL:${WIN32}>:Z:>")

# One test program per tested folder, made of every *.cc in the folder but the other OS's.
function(zenvora_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "${ZENVORA_OTHER_OS_SUFFIX}\\.cc$")
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/no_proxy.cc)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(WIN32)
    # The few POSIX calls tests make to steer the environment, on the C runtime of Windows. One
    # ctest entry per program: discovering each test would start wine once per test.
    target_compile_options(${name} PRIVATE
      -include ${PROJECT_SOURCE_DIR}/tests/platform/win/posix_shims.h)
    add_test(NAME ${name} COMMAND ${name})
  else()
    # End-to-end tests sign, stamp and run the whole installer several times: under the sanitizers
    # on a loaded 2-core machine that takes minutes, not seconds.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()
include(GoogleTest)

# The folders above the platform layer that both builds make, lowest first (dependencies point
# downward); the Linux build goes on with the rest.
set(ZENVORA_PORTABLE_FOLDERS
  src/state src/tasks src/velmark src/env src/log src/settings src/global_config src/ipc
  src/download src/report src/http)
