# busflash_host_tools(TARGET...): the named targets built natively for this machine in host/ of
# this build, from the same sources and entry sequence, as the external project
# busflash_host_tools, part of the default build so that ctest finds them. For the cross builds
# (Windows under Wine, the firmware) whose tests drive host programs.
function(busflash_host_tools)
  include(ExternalProject)
  set(host ${CMAKE_BINARY_DIR}/host)
  list(TRANSFORM ARGN PREPEND ${host}/ OUTPUT_VARIABLE byproducts)
  ExternalProject_Add(busflash_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${host}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUSFLASH_WERROR=${BUSFLASH_WERROR}
               -DBUSFLASH_ENTRY_SEQUENCE=${BUSFLASH_ENTRY_SEQUENCE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${host} --target ${ARGN}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${byproducts})
  set_target_properties(busflash_host_tools PROPERTIES EXCLUDE_FROM_ALL OFF)
endfunction()
