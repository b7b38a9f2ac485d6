# What `cmake --install` of the firmware build puts where: the shipped firmware files and their
# README in share/busflash/firmware (the busflash-firmware package).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/firmware_files.cmake)

busflash_shipped_firmware(shipped)
list(TRANSFORM shipped PREPEND ${CMAKE_BINARY_DIR}/)
set(destination ${CMAKE_INSTALL_DATADIR}/busflash/firmware)
install(FILES ${shipped} DESTINATION ${destination})
install(FILES ${PROJECT_SOURCE_DIR}/docs/firmware-files.md DESTINATION ${destination}
        RENAME README.md)

# That README and docs/firmware.md give each chip's fuses and lock bits as its bootloader's ELF
# holds them, in the fuse table and in the avrdude command.
add_test(NAME docs_give_the_fuses_of_each_bootloader
         COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${BUSFLASH_AVR_OBJCOPY} -DFIRMWARE=${CMAKE_BINARY_DIR}
                 -DDOCS=docs/firmware.md,docs/firmware-files.md
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_docs_fuses.cmake
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
