# The private Wine prefix of a cross build, under the build folder: created once by the build,
# before any test executable runs in it, without the mount manager, so that no COM port of it
# leads to a serial device of this machine (tests/wine/make_prefix.sh).
find_program(BUSFLASH_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(BUSFLASH_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(make_prefix ${PROJECT_SOURCE_DIR}/tests/wine/make_prefix.sh)
add_custom_command(
  OUTPUT ${BUSFLASH_WINEPREFIX}/system.reg
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BUSFLASH_WINEPREFIX}
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${BUSFLASH_WINEPREFIX} WINEDEBUG=-all
          ${make_prefix} ${BUSFLASH_WINESERVER} ${BUSFLASH_WINE}
  DEPENDS ${make_prefix}
  COMMENT "Initialising the Wine prefix"
  VERBATIM)
add_custom_target(busflash_wine_prefix ALL DEPENDS ${BUSFLASH_WINEPREFIX}/system.reg)
