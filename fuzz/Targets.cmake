# kestrane_fuzz_targets(<mode>): one executable per fuzz/*.cpp, and a test that
# runs it once over its seed corpus (fuzz/corpus/<name>) and its kept regression
# cases (fuzz/regressions/<name>). The targets drive the bridge rig of
# tests/support (kestrane_test_support); those in fuzz/desktop/*.cpp read what
# the desktop host reads (the web process's messages, the shell's navigations)
# and link its pieces, so they are built only with the desktop host.
#   libfuzzer: fuzz_<name> in <build>/fuzz, linked with libFuzzer (clang).
#   replay:    replay_<name>, linked with a plain driver (any compiler).
set(KESTRANE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
# The Linux services (platform/CMakeLists.txt) a target uses beside the simulated device.
set(KESTRANE_FUZZ_LINUX_SERVICES_stores notifications stores)

function(kestrane_fuzz_targets mode)
  file(GLOB sources CONFIGURE_DEPENDS ${KESTRANE_FUZZ_DIR}/*.cpp)
  if(TARGET kestrane_desktop_host)
    file(GLOB desktop_sources CONFIGURE_DEPENDS ${KESTRANE_FUZZ_DIR}/desktop/*.cpp)
    list(APPEND sources ${desktop_sources})
  endif()
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(inputs)
    foreach(dir corpus regressions)
      if(IS_DIRECTORY ${KESTRANE_FUZZ_DIR}/${dir}/${name})
        list(APPEND inputs ${KESTRANE_FUZZ_DIR}/${dir}/${name})
      endif()
    endforeach()
    if(mode STREQUAL "libfuzzer")
      set(target fuzz_${name})
      add_executable(${target} ${src})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
      set(run -runs=0)
    else()
      set(target replay_${name})
      add_executable(${target} ${src} ${KESTRANE_FUZZ_DIR}/support/ReplayMain.cpp)
      set(run)
    endif()
    target_link_libraries(${target} PRIVATE kestrane_test_support)
    foreach(service ${KESTRANE_FUZZ_LINUX_SERVICES_${name}})
      target_link_libraries(${target} PRIVATE kestrane::linux_${service})
    endforeach()
    if(src MATCHES "/desktop/[^/]*$")
      target_link_libraries(${target} PRIVATE kestrane_desktop_host)
    endif()
    if(inputs)
      add_test(NAME fuzz_${mode}.${name} COMMAND ${target} ${run} ${inputs})
    endif()
  endforeach()
endfunction()
