# velmorandi_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET through an assembler
# .incbin, so large data costs no compile time. C++ reads it with DZ_EMBEDDED(SYMBOL)
# from doriziveze/common/embed.h.
function(velmorandi_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${out}.tmp"
"    .section .rodata.${symbol},\"a\",@progbits
    .balign 16
    .global ${symbol}
    .type ${symbol}, @object
${symbol}:
    .incbin \"${abs}\"
${symbol}_end:
    .byte 0
    .size ${symbol}, ${symbol}_end - ${symbol}
    .balign 8
    .global ${symbol}_size
    .type ${symbol}_size, @object
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
    .size ${symbol}_size, 8
    .section .note.GNU-stack,\"\",@progbits
")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${abs}" LANGUAGE ASM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
