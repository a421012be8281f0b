# kestrane_fuzz_targets(<mode>): one executable per fuzz/*.cpp, and a test that
# runs it once over its seed corpus (fuzz/corpus/<name>) and its kept regression
# cases (fuzz/regressions/<name>).
#   libfuzzer: fuzz_<name> in <build>/fuzz, linked with libFuzzer (clang).
#   replay:    replay_<name>, linked with a plain driver (any compiler).
set(KESTRANE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# kestrane_fuzz_support(): the library of fuzz/support (the simulated device
# with a recording web view), made once; the load tests use it too.
function(kestrane_fuzz_support)
  if(NOT TARGET kestrane_fuzz_support)
    add_library(kestrane_fuzz_support STATIC ${KESTRANE_FUZZ_DIR}/support/FuzzDevice.cpp)
    target_link_libraries(kestrane_fuzz_support PUBLIC kestrane_app kestrane_sim kestrane_linux)
  endif()
endfunction()

function(kestrane_fuzz_targets mode)
  kestrane_fuzz_support()
  file(GLOB sources CONFIGURE_DEPENDS ${KESTRANE_FUZZ_DIR}/*.cpp)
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
    target_link_libraries(${target} PRIVATE kestrane_fuzz_support)
    if(inputs)
      add_test(NAME fuzz_${mode}.${name} COMMAND ${target} ${run} ${inputs})
    endif()
  endforeach()
endfunction()
