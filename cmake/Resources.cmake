# Packs a file into an executable as a resource found by type and id (platform/resources.h).
# The bytes are embedded with the assembler's .incbin, so large files cost no compile time.
function(zenvora_add_resource target)
  cmake_parse_arguments(ARG "" "TYPE;ID;FILE" "" ${ARGN})
  get_filename_component(file "${ARG_FILE}" ABSOLUTE)
  string(MAKE_C_IDENTIFIER "zres_${target}_${ARG_TYPE}_${ARG_ID}" symbol)
  if(WIN32)
    # Windows: a real resource of the executable, compiled by windres, found with FindResourceW.
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.rc")
    file(WRITE "${rc}.in" "${ARG_ID} ${ARG_TYPE} \"${file}\"\n")
    configure_file("${rc}.in" "${rc}" COPYONLY)
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${file}")
    target_sources(${target} PRIVATE "${rc}")
    return()
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cc")
  file(WRITE "${out}.in" "// Generated: resource ${ARG_TYPE}/${ARG_ID} from ${file}
#include \"platform/resources.h\"
__asm__(\".section .rodata\\n.balign 16\\n${symbol}_begin:\\n.incbin \\\"${file}\\\"\\n${symbol}_end:\\n.byte 0\\n.previous\\n\"
        \".set ${symbol}_size, ${symbol}_end - ${symbol}_begin\\n\");
extern \"C\" const unsigned char ${symbol}_begin[] __asm__(\"${symbol}_begin\");
extern \"C\" const unsigned char ${symbol}_end[] __asm__(\"${symbol}_end\");
static const platform::ResourceRegistrar ${symbol}_registrar(\"${ARG_TYPE}\", ${ARG_ID}, ${symbol}_begin,
    static_cast<size_t>(${symbol}_end - ${symbol}_begin));
")
  configure_file("${out}.in" "${out}" COPYONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
