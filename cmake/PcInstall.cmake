include(CMakePackageConfigHelpers)
install(TARGETS portclient codex pcplatform EXPORT PortClientTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY platform/infra/port_client/include/ platform/infra/codex/include/
                  platform/host/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT PortClientTargets NAMESPACE PortClient::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PortClient)
configure_package_config_file(cmake/PortClientConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PortClientConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PortClient)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PortClientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PortClientConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/PortClientConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PortClient)
configure_file(cmake/portclient.pc.in ${CMAKE_CURRENT_BINARY_DIR}/portclient.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/portclient.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
