# The portable core's checks, made in a core-only build:
#  - every platform/*.h compiles as the first and only include of a file, so each
#    contract carries its own includes and a host for another platform can take
#    any one of them alone;
#  - App/ and platform/foundation include nothing but the C++ standard library,
#    nlohmann_json, compiler intrinsics and the project's own headers. A system
#    header would compile here (it is on this machine) and fail on the phone, so
#    it is refused at configure time with the file and line that named it.

file(GLOB KESTRANE_CONTRACT_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/*.h)
set(contract_sources)
foreach(header ${KESTRANE_CONTRACT_HEADERS})
  get_filename_component(name ${header} NAME_WE)
  set(source ${CMAKE_BINARY_DIR}/contract-headers/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"platform/${name}.h\"\n#include \"platform/${name}.h\"\n")
  list(APPEND contract_sources ${source})
endforeach()
add_library(kestrane_contract_headers OBJECT ${contract_sources})
target_link_libraries(kestrane_contract_headers PRIVATE kestrane_platform)

set(KESTRANE_CORE_STANDARD_HEADERS
    algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits clocale cmath
    compare concepts condition_variable cstddef cstdint cstdio cstdlib cstring ctime cwchar cwctype deque exception
    functional initializer_list iomanip ios iosfwd iostream istream iterator limits list locale map memory mutex new
    numbers numeric optional ostream queue random ranges ratio regex set shared_mutex source_location span sstream
    stack stdexcept streambuf string string_view system_error thread tuple type_traits typeindex typeinfo
    unordered_map unordered_set utility variant vector version)
set(KESTRANE_CORE_INTRINSIC_HEADERS immintrin.h arm_neon.h)

file(GLOB_RECURSE core_files ${PROJECT_SOURCE_DIR}/App/*.h ${PROJECT_SOURCE_DIR}/App/*.cpp)
file(GLOB platform_files ${PROJECT_SOURCE_DIR}/platform/foundation/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.h)
list(APPEND core_files ${platform_files})
set(core_include_faults)
foreach(file ${core_files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*$" "\\1" included "${line}")
    if(included IN_LIST KESTRANE_CORE_STANDARD_HEADERS OR included IN_LIST KESTRANE_CORE_INTRINSIC_HEADERS
       OR included MATCHES "^nlohmann/")
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
    list(APPEND core_include_faults "${relative}: <${included}>")
  endforeach()
endforeach()
if(core_include_faults)
  list(JOIN core_include_faults "\n  " listed)
  message(FATAL_ERROR "The portable core includes headers outside the standard library and nlohmann_json:\n  ${listed}")
endif()
