# The default window icon: icons/32x32.png decoded into static RGBA data at
# build time by tools/icon_decode.
set(QUORVANTA_ICON_SOURCE ${CMAKE_BINARY_DIR}/context/default_window_icon_data.cpp)
add_custom_command(
  OUTPUT ${QUORVANTA_ICON_SOURCE}
  COMMAND icon_decode ${CMAKE_SOURCE_DIR}/icons/32x32.png ${QUORVANTA_ICON_SOURCE}
  DEPENDS icon_decode ${CMAKE_SOURCE_DIR}/icons/32x32.png
  COMMENT "Decoding the default window icon"
  VERBATIM)
list(APPEND QUORVANTA_CONTEXT_GENERATED ${QUORVANTA_ICON_SOURCE})
