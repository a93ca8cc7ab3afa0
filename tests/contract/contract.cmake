# The contract between libportclient.so and the engine (included from tests/CMakeLists.txt):
#
# - contract.imports.portclient: libportclient.so imports from the engine exactly the functions
#   of the engine interface (platform/infra/port_client/link/engine.list, the list the
#   library is linked against), from the services only what pc_platform.h declares, and nothing
#   else but the C/C++ runtime and the loader; no engine or service reference is versioned.
# - codex_eight: a second build of the engine from the codex target's own sources, exporting
#   only the functions of that list, unversioned (no version node of ours), as
#   libcodex.so.1 in its own directory. The library's record, family and payload suites run
#   against it (label `contract`) with LD_LIBRARY_PATH pointing there.
# - PC_ENGINE_LIBRARY=/path/to/an/engine.so runs the same suites against that library (label
#   `platform_engine`).

set(PC_ENGINE_INTERFACE_LIST ${CMAKE_SOURCE_DIR}/platform/infra/port_client/link/engine.list)
set(PC_PLATFORM_HEADER ${CMAKE_SOURCE_DIR}/platform/infra/port_client/include/pc_platform.h)
set(PC_CONTRACT_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/contract/check.sh)
if(CMAKE_READELF)
  set(PC_READELF ${CMAKE_READELF})
else()
  find_program(PC_READELF readelf REQUIRED)
endif()
# A sanitizer build binds some C library names to the sanitizer runtimes' own definitions.
set(PC_CONTRACT_RUNTIME "")
if(PC_SANITIZE)
  foreach(runtime libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      list(APPEND PC_CONTRACT_RUNTIME ${path})
    endif()
  endforeach()
endif()

# The library's record, family and payload suites: their executables reach the engine only
# through the library and the functions of that list. (A name without a target is
# skipped, so that a suite can be listed in the same change that adds it.)
set(PC_CONTRACT_SUITES
    test_codec_framework
    test_port_cmd_catalogue
    test_port_cmd_records
    test_port_cmd_tables
    test_port_cmd_payloads
    test_room_bound
    test_zel
    test_fcot
    test_zel_fcot_engine_faults
    test_alloc_sweep_tracked
    test_fuzz_replay
    test_golden
    test_fcot_heap
    test_port_cmd_heap
    test_request_counts_heap
    test_alloc_sweep_heap)

# ---- Imports of libportclient.so ----

add_test(NAME contract.imports.portclient
         COMMAND ${PC_CONTRACT_CHECK} imports ${PC_READELF} $<TARGET_FILE:portclient>
                 ${PC_ENGINE_INTERFACE_LIST} ${PC_PLATFORM_HEADER} ${PC_CONTRACT_RUNTIME})

# The check itself, on a library with a fault of each kind.
add_library(contract_fixture_versioned SHARED contract/fixture_versioned.cpp)
target_include_directories(contract_fixture_versioned
                           PRIVATE ${CMAKE_SOURCE_DIR}/platform/infra/port_client/include)
target_link_options(contract_fixture_versioned PRIVATE
                    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/contract/fixture_versioned.map")
set_target_properties(contract_fixture_versioned PROPERTIES
                      LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/contract/fixture_versioned.map)
add_library(contract_fixture_imports SHARED contract/fixture_imports.cpp)
target_link_libraries(contract_fixture_imports PRIVATE contract_fixture_versioned)
target_include_directories(contract_fixture_imports
                           PRIVATE ${CMAKE_SOURCE_DIR}/platform/infra/port_client/include)
pc_warnings(contract_fixture_versioned)
pc_warnings(contract_fixture_imports)
add_test(NAME contract.imports.check_reports_faults
         COMMAND ${PC_CONTRACT_CHECK} self-test ${PC_READELF} $<TARGET_FILE:contract_fixture_imports>
                 ${PC_ENGINE_INTERFACE_LIST} ${PC_PLATFORM_HEADER})

# ---- The engine with only the interface's functions ----

set(PC_ENGINE_EIGHT_DIR ${CMAKE_BINARY_DIR}/engine-eight)
file(STRINGS ${PC_ENGINE_INTERFACE_LIST} pc_engine_lines)
set(pc_engine_map "{\n  global:\n")
foreach(line ${pc_engine_lines})
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    string(APPEND pc_engine_map "    ${line};\n")
  endif()
endforeach()
string(APPEND pc_engine_map "  local:\n    *;\n};\n")
set(PC_ENGINE_EIGHT_MAP ${CMAKE_CURRENT_BINARY_DIR}/codex_eight.map)
file(WRITE ${PC_ENGINE_EIGHT_MAP}.tmp "${pc_engine_map}")
configure_file(${PC_ENGINE_EIGHT_MAP}.tmp ${PC_ENGINE_EIGHT_MAP} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PC_ENGINE_INTERFACE_LIST})

# Whatever the codex target is built from (its sources, objects and libraries), with its
# include directories, definitions and compile options; not its link options, which carry our
# version script.
get_target_property(pc_codex_sources codex SOURCES)
get_target_property(pc_codex_dir codex SOURCE_DIR)
set(pc_engine_sources "")
foreach(src ${pc_codex_sources})
  if(src MATCHES "^\\$<" OR IS_ABSOLUTE "${src}")
    list(APPEND pc_engine_sources "${src}")
  else()
    list(APPEND pc_engine_sources "${pc_codex_dir}/${src}")
  endif()
endforeach()
add_library(codex_eight SHARED ${pc_engine_sources})
target_include_directories(codex_eight PRIVATE $<TARGET_PROPERTY:codex,INCLUDE_DIRECTORIES>)
target_compile_definitions(codex_eight PRIVATE $<TARGET_PROPERTY:codex,COMPILE_DEFINITIONS>)
target_compile_options(codex_eight PRIVATE $<TARGET_PROPERTY:codex,COMPILE_OPTIONS>)
target_link_libraries(codex_eight PRIVATE $<TARGET_PROPERTY:codex,LINK_LIBRARIES>)
set_target_properties(codex_eight PROPERTIES
  OUTPUT_NAME codex VERSION ${PROJECT_VERSION} SOVERSION 1
  LIBRARY_OUTPUT_DIRECTORY ${PC_ENGINE_EIGHT_DIR}
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${PC_ENGINE_EIGHT_MAP})
target_link_options(codex_eight PRIVATE "LINKER:--version-script=${PC_ENGINE_EIGHT_MAP}"
                    "LINKER:--no-undefined")

# The probe names the engine that the loader picked, so a run that silently used another one
# fails.
add_executable(contract_engine_probe contract/engine_probe.cpp)
target_link_libraries(contract_engine_probe PRIVATE portclient ${CMAKE_DL_LIBS})
# The link resolves libportclient.so's own needs too (libpcplatform.so.1).
add_dependencies(contract_engine_probe pcplatform)
pc_warnings(contract_engine_probe)

# Registers the engine checks and the suites against the engine in DIR (its libcodex.so.1),
# under one ctest label.
function(pc_contract_engine name dir engine_file exports label)
  add_test(NAME contract.${name}.exports
           COMMAND ${PC_CONTRACT_CHECK} engine ${PC_READELF} ${engine_file}
                   ${PC_ENGINE_INTERFACE_LIST} ${exports})
  add_test(NAME contract.${name}.loaded COMMAND contract_engine_probe ${engine_file})
  set_tests_properties(contract.${name}.exports contract.${name}.loaded PROPERTIES
                       LABELS ${label} ENVIRONMENT_MODIFICATION "LD_LIBRARY_PATH=set:${dir}")
  foreach(suite ${PC_CONTRACT_SUITES})
    if(TARGET ${suite})
      gtest_discover_tests(${suite} TEST_PREFIX "contract.${name}."
                           DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                           PROPERTIES ENVIRONMENT "TZ=UTC" LABELS ${label}
                                      ENVIRONMENT_MODIFICATION "LD_LIBRARY_PATH=set:${dir}")
    endif()
  endforeach()
endfunction()

pc_contract_engine(eight ${PC_ENGINE_EIGHT_DIR} ${PC_ENGINE_EIGHT_DIR}/libcodex.so.1 exact contract)
set_tests_properties(contract.imports.portclient contract.imports.check_reports_faults
                     PROPERTIES LABELS contract)

# ---- An engine that a platform engineer names ----

if(PC_ENGINE_LIBRARY)
  if(NOT EXISTS ${PC_ENGINE_LIBRARY})
    message(FATAL_ERROR "PC_ENGINE_LIBRARY: ${PC_ENGINE_LIBRARY} does not exist")
  endif()
  # The library asks the loader for libcodex.so.1: give it that name in a directory of its own.
  set(pc_platform_engine_dir ${CMAKE_BINARY_DIR}/engine-platform)
  file(MAKE_DIRECTORY ${pc_platform_engine_dir})
  file(CREATE_LINK ${PC_ENGINE_LIBRARY} ${pc_platform_engine_dir}/libcodex.so.1 SYMBOLIC)
  pc_contract_engine(platform ${pc_platform_engine_dir} ${PC_ENGINE_LIBRARY} all platform_engine)
  message(STATUS "Contract suites also run against ${PC_ENGINE_LIBRARY}")
endif()
