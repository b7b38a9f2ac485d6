# The private Wine prefix of a cross build, under the build folder: created once by the build
# (wineboot -i), before any test executable runs in it.
set(BUSFLASH_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
add_custom_command(
  OUTPUT ${BUSFLASH_WINEPREFIX}/system.reg
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${BUSFLASH_WINEPREFIX} WINEDEBUG=-all
          ${BUSFLASH_WINE} wineboot -i
  COMMENT "Initialising the Wine prefix"
  VERBATIM)
add_custom_target(busflash_wine_prefix ALL DEPENDS ${BUSFLASH_WINEPREFIX}/system.reg)
