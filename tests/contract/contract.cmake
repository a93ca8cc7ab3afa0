# The contract between libportclient.so and the engine (included from tests/CMakeLists.txt):
#
# - contract.imports.portclient: libportclient.so imports from the engine exactly the functions
#   of engine-interface.list, from the services only what pc_platform.h declares, and nothing
#   else but the C/C++ runtime and the loader; no engine or service reference is versioned.

set(PC_ENGINE_INTERFACE_LIST ${CMAKE_CURRENT_SOURCE_DIR}/contract/engine-interface.list)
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

set_tests_properties(contract.imports.portclient contract.imports.check_reports_faults
                     PROPERTIES LABELS contract)
