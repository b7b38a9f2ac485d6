# busflash_read_scenarios(TABLE): a scenario table's scenarios and their tags, in the caller's
# scope: scenario_names (its "scenario NAME" lines, in table order) and, for each NAME and each
# of its "tag TAG: TEXT" lines, scenario_NAME_TAG holding TEXT. The tags say where a scenario
# runs (tests/support/scenario_table.h reads the same lines); the table is a configure
# dependency, so a new scenario or tag takes effect at once. A TEXT holds no ';'. A scenario
# whose "args" line gives the flasher arguments of its own (other than "{port} {hex}") has them
# in scenario_NAME_args: the runs that add --expect N --fast leave it out.
set(BUSFLASH_SCENARIO_TAGS virtual-only no-wine no-usb1 no-usb16 chips twice)
function(busflash_read_scenarios table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "^(scenario|tag|args) ")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^scenario +([^ ]+)$")
      set(name ${CMAKE_MATCH_1})
      list(APPEND names ${name})
      foreach(tag IN LISTS BUSFLASH_SCENARIO_TAGS ITEMS args)
        set(scenario_${name}_${tag} "" PARENT_SCOPE)
      endforeach()
    elseif(line MATCHES "^args +(.*[^ ]) *$")
      set(args "${CMAKE_MATCH_1}")
      if(NOT args MATCHES "^{port} +{hex}$")
        set(scenario_${name}_args "${args}" PARENT_SCOPE)
      endif()
    elseif(line MATCHES "^tag ([^:]+): *(.+)$" AND CMAKE_MATCH_1 IN_LIST BUSFLASH_SCENARIO_TAGS)
      set(scenario_${name}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    else()
      message(FATAL_ERROR "${table}: not a scenario NAME, args ARGS or tag TAG: TEXT line (the "
                          "tags are ${BUSFLASH_SCENARIO_TAGS}): ${line}")
    endif()
  endforeach()
  set(scenario_names ${names} PARENT_SCOPE)
endfunction()
