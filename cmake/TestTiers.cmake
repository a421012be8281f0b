# The fast tiers: the programs the sanitizer run of `./dev test` builds and runs.
# They are every program defined under tests/ and fuzz/ (test programs, the
# regression replayers, the probes they start) and the simulated device's host,
# but not what is defined in the folders named here, whose tests need a display
# and the desktop host. `cmake --build <dir> --target fast-tiers` builds them.
set(KESTRANE_DISPLAY_TIER_DIRS ${PROJECT_SOURCE_DIR}/tests/desktop)

function(kestrane_programs_under dir out)
  set(found)
  if(NOT dir IN_LIST KESTRANE_DISPLAY_TIER_DIRS)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND found ${target})
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kestrane_programs_under(${subdir} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(fast_tier_programs kestrane-sim)
foreach(dir tests fuzz)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    get_property(known DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
    if(${PROJECT_SOURCE_DIR}/${dir} IN_LIST known)
      kestrane_programs_under(${PROJECT_SOURCE_DIR}/${dir} programs)
      list(APPEND fast_tier_programs ${programs})
    endif()
  endif()
endforeach()
add_custom_target(fast-tiers)
add_dependencies(fast-tiers ${fast_tier_programs})
