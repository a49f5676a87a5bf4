# The platform's contract tests as Windows programs. The fixture of a fresh machine root becomes a
# test scope (win/machine_fixture_win.cc); the child programs are the same sources.
file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
add_executable(platform_tests ${test_sources} win/machine_fixture_win.cc win/child_process_win.cc)
target_link_libraries(platform_tests PRIVATE platform GTest::gtest_main GTest::gmock)
target_include_directories(platform_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests
                                                  ${CMAKE_CURRENT_SOURCE_DIR})
zenvora_add_resource(platform_tests TYPE TESTRES ID 7 FILE testdata/resource.bin)

add_executable(registry_writer registry_writer/main.cc)
target_link_libraries(registry_writer PRIVATE platform)
add_dependencies(platform_tests registry_writer)

add_executable(fixture_child fixtures/fixture_child.cc)
target_link_libraries(fixture_child PRIVATE platform nlohmann_json::nlohmann_json)
add_dependencies(platform_tests fixture_child)
add_library(test_library SHARED fixtures/test_library.c)
add_dependencies(platform_tests test_library)

target_compile_definitions(platform_tests PRIVATE FIXTURE_CHILD="$<TARGET_FILE:fixture_child>"
                                                  TEST_LIBRARY="$<TARGET_FILE:test_library>"
                                                  ZENVORA_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                                  ZENVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

target_compile_options(platform_tests PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/win/posix_shims.h)

# One ctest entry for the whole program: discovering each test would start wine once per test.
add_test(NAME platform_tests COMMAND platform_tests)
