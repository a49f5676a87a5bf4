# The Win32 build: src/platform on the real Windows APIs (its *_win.cc files instead of *_linux.cc),
# the installer's folders above it that build as Windows programs, and their tests, cross-built with MinGW-w64 and run under wine64. Header-only libraries come
# from the host (nlohmann-json); GoogleTest is built from Debian's googletest sources; the compiled
# libraries come from scripts/build-win-libs' prefix (cmake/WinLibs.cmake), tested by tests/win_libs.
enable_language(RC)
find_package(Threads REQUIRED)

# Warnings stay on for our code; the Windows headers name many unused parameters in inline code.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# nlohmann-json and CLI11 from the host: a folder holding only links to them, so that no other
# host header can be picked up by the cross compiler.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(folder nlohmann CLI)
  if(NOT EXISTS ${host_headers}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
  endif()
endforeach()
add_library(zenvora_host_headers INTERFACE)
target_include_directories(zenvora_host_headers SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS zenvora_host_headers)
add_library(CLI11::CLI11 ALIAS zenvora_host_headers)

set(ZENVORA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Debian's googletest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# It defines GTest::gtest, GTest::gtest_main and GTest::gmock itself.
add_subdirectory(${ZENVORA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

include(cmake/WinLibs.cmake)
include(cmake/Resources.cmake)
include(GoogleTest)
enable_testing()

file(GLOB platform_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/*.cc)
list(FILTER platform_sources EXCLUDE REGEX "_linux\\.cc$")
# The Linux registrar table of packed files gives way to the executable's own resources.
list(FILTER platform_sources EXCLUDE REGEX "/resources\\.cc$")
add_library(platform STATIC ${platform_sources})
target_include_directories(platform PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(platform PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE advapi32 shell32 ole32 oleaut32 uuid userenv bcrypt ws2_32 user32 iphlpapi wevtapi
          opengl32 gdi32 setupapi wbemuuid)
include(cmake/PlatformLinkCheck.cmake)
zenvora_platform_link_check()

add_subdirectory(tests/platform)
add_subdirectory(tests/win_libs)

# The installer's folders above the platform layer, lowest first as in the Linux build, each with
# its *_win.cc files instead of *_linux.cc (cmake/Folders.cmake).
include(cmake/Folders.cmake)

# TCP sockets on loopback, also for the local services' collector (tools/services).
add_library(loopback_socket STATIC ${PROJECT_SOURCE_DIR}/tests/support/loopback_socket.cc
  ${PROJECT_SOURCE_DIR}/tests/support/loopback_socket_win.cc)
target_include_directories(loopback_socket PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(loopback_socket PUBLIC ws2_32)

# The tests' fresh machine is a test scope (tests/platform/win/machine_fixture_win.cc).
add_library(test_support STATIC ${PROJECT_SOURCE_DIR}/tests/platform/win/machine_fixture_win.cc
  ${PROJECT_SOURCE_DIR}/tests/support/child.cc
  ${PROJECT_SOURCE_DIR}/tests/support/child_win.cc)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests
                                               ${PROJECT_SOURCE_DIR}/tests/platform
                                               ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(test_support PUBLIC platform GTest::gtest loopback_socket)
target_compile_definitions(test_support PUBLIC
  ZENVORA_BUILD_DIR="${PROJECT_BINARY_DIR}"
  ZENVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

foreach(folder ${ZENVORA_PORTABLE_FOLDERS})
  add_subdirectory(${folder})
endforeach()

# The rest of the installer, as in the Linux build.
set(installer_folders
  src/platform/ui/toolkit src/platform/ui src/ui_kit src/requests src/self_update src/store_launch src/crash
  src/feedback src/toast src/impl src/wrapper resources src/boot)
foreach(folder ${installer_folders})
  add_subdirectory(${folder})
endforeach()

# Every member of each folder's library linked into one program: a call that only the Linux build
# resolves (a platform function without its _win twin) fails the build here, also for the folders
# whose tests do not run on Windows yet.
set(folders_main ${CMAKE_BINARY_DIR}/folders_link_check.cc)
if(NOT EXISTS ${folders_main})
  file(WRITE ${folders_main} "int main() { return 0; }\n")
endif()
add_executable(folders_link_check ${folders_main})
# The archives whole by path (LINK_LIBRARY's WHOLE_ARCHIVE refuses a target that another one
# also links plainly), then the targets for what they depend on.
set(folders "")  # each folder's library is named as the folder
foreach(folder ${ZENVORA_PORTABLE_FOLDERS})
  get_filename_component(name ${folder} NAME)
  list(APPEND folders ${name})
endforeach()
set(folder_archives "")
foreach(folder ${folders})
  list(APPEND folder_archives $<TARGET_FILE:${folder}>)
endforeach()
target_link_libraries(folders_link_check PRIVATE
  -Wl,--whole-archive ${folder_archives} -Wl,--no-whole-archive ${folders})
add_dependencies(folders_link_check ${folders})

add_subdirectory(tests/state)
add_subdirectory(tests/log)
add_subdirectory(tests/settings)
add_subdirectory(tests/global_config)

# Programs the tests below start: the local services with the product's stand-ins
# (tools/services/fixtures), the maker's signing and stamping tools, the download engine's
# command line, the machine's registry tool.
add_subdirectory(tools/services)
add_subdirectory(tools/machine)
add_subdirectory(tools/sign)
add_subdirectory(tools/stamp)
add_subdirectory(tools/kavro_get)
add_subdirectory(tools/ipc)
add_subdirectory(tools/system_programs)
# The fixture library is loaded from a product's folder: its runtimes are linked in, as the
# programs' are (the toolchain's -static is for programs only).
foreach(library zenvora-fixture-norvi zenvora-fixture-norvi-without-b)
  target_link_options(${library} PRIVATE -static)
endforeach()

add_subdirectory(tests/velmark)
add_subdirectory(tests/ipc)
add_subdirectory(tests/report)
add_subdirectory(tests/env)

# The request tests' helpers, as in the Linux build (tests/CMakeLists.txt).
add_library(request_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/tool_fixture.cc
  ${PROJECT_SOURCE_DIR}/tests/support/loopback_server.cc
  ${PROJECT_SOURCE_DIR}/tests/support/raw_server.cc
  ${PROJECT_SOURCE_DIR}/tests/support/test_tls.cc
  ${PROJECT_SOURCE_DIR}/tests/support/user_proxy_win.cc)
target_link_libraries(request_test_support PUBLIC test_support settings report state
  PkgConfig::HTTPLIB OpenSSL::Crypto ws2_32)
# Compiled into each test program, not archived: its start-up initialiser is referenced by nothing.
target_sources(request_test_support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support/test_tls_win.cc)
add_subdirectory(tests/http)

# The UI kit and the front ends' windows on the headless backend, painted by GDI+.
add_subdirectory(tests/ui_kit)
add_subdirectory(tests/wrapper)
# The tests of the installer's folders above http, lowest first as in the Linux build. They start
# the local services (tools/services), the fixture programs and the installer as Windows programs.
add_subdirectory(tests/download)
add_subdirectory(tests/requests)
add_subdirectory(tests/self_update)
add_subdirectory(tests/store_launch)
add_subdirectory(tests/crash)
add_subdirectory(tests/feedback)
add_subdirectory(tests/toast)
add_subdirectory(tests/impl)
add_subdirectory(tests/boot)

add_subdirectory(bench)
