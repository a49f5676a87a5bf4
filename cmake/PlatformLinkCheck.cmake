# The platform library keeps one definition of each function per OS. A file compiled into both
# builds that also has a _win (or _linux) twin defining the same functions would let link order
# pick one silently, since a static library's linker takes the first member that resolves a name.
# Linking every member of the library into one program makes such a double a build error
# ("multiple definition").
function(zenvora_platform_link_check)
  set(main ${CMAKE_BINARY_DIR}/platform_link_check.cc)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  add_executable(platform_link_check ${main})
  target_link_libraries(platform_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,platform>")
endfunction()
