# lumesdale_embed(target NAME symbol FILES f...) turns each file into a byte
# array in a generated source, with a table symbol() of {path, data, size}.
function(lumesdale_embed target)
  cmake_parse_arguments(E "" "NAME;BASE" "FILES" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_${E_NAME}.cc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNAME=${E_NAME} -DBASE=${E_BASE}
            "-DFILES=${E_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${E_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${E_NAME}")
  target_sources(${target} PRIVATE ${out})
endfunction()
