# The names of a scenario table's scenarios (its "scenario NAME" lines) in out, in table order;
# the table is a configure dependency, so a new scenario becomes a test at once.
function(busflash_scenario_names out table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "^scenario ")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^scenario +" "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
