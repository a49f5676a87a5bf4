# The installer's libraries for the Win32 build, cross-built from Debian's source packages by
# scripts/build-win-libs into a cached prefix, as IMPORTED targets under the names the Linux build
# links (find_package's targets there), each with the Windows libraries its static archive needs.
set(ZENVORA_WIN_LIBS "" CACHE PATH
    "Prefix made by scripts/build-win-libs; empty: run the script at configure time")

if(ZENVORA_WIN_LIBS)
  set(win_libs ${ZENVORA_WIN_LIBS})
else()
  # A cached prefix comes back at once; a missing one is built (about a quarter of an hour cold).
  message(STATUS "Windows libraries: scripts/build-win-libs")
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-win-libs
    OUTPUT_VARIABLE win_libs_output
    RESULT_VARIABLE win_libs_result)
  if(NOT win_libs_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-win-libs failed (${win_libs_result})")
  endif()
  string(STRIP "${win_libs_output}" win_libs_output)
  string(REGEX REPLACE "^.*\n" "" win_libs "${win_libs_output}")
  # A change to the script (its cache key) configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                         ${PROJECT_SOURCE_DIR}/scripts/build-win-libs)
endif()
if(NOT EXISTS ${win_libs}/.complete)
  message(FATAL_ERROR "Not a finished prefix of scripts/build-win-libs: ${win_libs}")
endif()
message(STATUS "Windows libraries: ${win_libs}")

# zenvora_win_lib(<target> <archive> [DEFINES ...] [DEPS ...])
function(zenvora_win_lib target archive)
  cmake_parse_arguments(arg "" "" "DEFINES;DEPS" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${win_libs}/lib/${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${win_libs}/include
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${arg_DEPS}")
endfunction()

zenvora_win_lib(ZLIB::ZLIB libz.a)
zenvora_win_lib(LibLZMA::LibLZMA liblzma.a DEFINES LZMA_API_STATIC)
zenvora_win_lib(SQLite::SQLite3 libsqlite3.a)
zenvora_win_lib(SQLiteCpp libSQLiteCpp.a DEFINES SQLITE_ENABLE_COLUMN_METADATA
                DEPS SQLite::SQLite3)
zenvora_win_lib(fmt::fmt libfmt.a)
zenvora_win_lib(pugixml::pugixml libpugixml.a)
zenvora_win_lib(OpenSSL::Crypto libcrypto.a DEPS ws2_32 crypt32 bcrypt advapi32 user32)
zenvora_win_lib(OpenSSL::SSL libssl.a DEPS OpenSSL::Crypto)
zenvora_win_lib(LibArchive::LibArchive libarchive.a DEFINES LIBARCHIVE_STATIC
                DEPS LibLZMA::LibLZMA ZLIB::ZLIB bcrypt)
zenvora_win_lib(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
                DEPS OpenSSL::SSL ZLIB::ZLIB ws2_32 crypt32 bcrypt secur32 advapi32 iphlpapi)
add_library(pugixml ALIAS pugixml::pugixml)
add_library(LibLZMA ALIAS LibLZMA::LibLZMA)
# cpp-httplib, header only, for the tests' servers; the Linux build's name for it.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${win_libs}/include
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32;crypt32")
