# Packs the web client's files into a generated source at build time; any change
# under the folder (a file added, removed or edited) packs it again.
set(QUORVANTA_DIST_DIR "${CMAKE_SOURCE_DIR}/dist" CACHE PATH "Folder of web-client files packed into the app scheme's table")

# quorvanta_pack_assets(DIR <folder> OUTPUT <file.cpp> SYMBOL <ns::name>)
function(quorvanta_pack_assets)
  cmake_parse_arguments(ARG "" "DIR;OUTPUT;SYMBOL" "" ${ARGN})
  file(GLOB_RECURSE packed_inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_DIR}/*")
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND pack_assets --input ${ARG_DIR} --output ${ARG_OUTPUT} --symbol ${ARG_SYMBOL}
    DEPENDS pack_assets ${packed_inputs}
    COMMENT "Packing ${ARG_DIR}"
    VERBATIM)
endfunction()

quorvanta_pack_assets(DIR ${QUORVANTA_DIST_DIR}
                      OUTPUT ${CMAKE_BINARY_DIR}/context/packed_web_client.cpp
                      SYMBOL quorvanta::generated::packed_web_client)
list(APPEND QUORVANTA_CONTEXT_GENERATED ${CMAKE_BINARY_DIR}/context/packed_web_client.cpp)
