# Installation. Components:
#   Runtime      the three shared libraries
#   Development  the library's public headers (include/portclient/), the CMake package and
#                the pkg-config module, the libraries' link names
#   EngineTools  the engine's tool header (include/portclient/codex*.h), for tools beside
#                the library; the library itself never includes it
#   HostControl  the host stand-ins' control header (include/portclient/pc_host.h)
#   Tools        pcctl, its man page and its bash completion
# The libraries carry no run path: the library finds whatever engine and services the
# platform provides. Programs linked through the package get the prefix's lib/ as their own
# run path (RUNPATH) from the package's link options.
include(CMakePackageConfigHelpers)
set(PC_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/portclient)
install(TARGETS portclient codex pcplatform EXPORT PortClientTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(DIRECTORY platform/infra/port_client/include/ DESTINATION ${PC_INSTALL_INCLUDEDIR}
        COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(DIRECTORY platform/infra/codex/include/ DESTINATION ${PC_INSTALL_INCLUDEDIR}
        COMPONENT EngineTools FILES_MATCHING PATTERN "*.h")
install(DIRECTORY platform/host/include/ DESTINATION ${PC_INSTALL_INCLUDEDIR}
        COMPONENT HostControl FILES_MATCHING PATTERN "*.h")
install(EXPORT PortClientTargets NAMESPACE PortClient::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PortClient COMPONENT Development)
configure_package_config_file(cmake/PortClientConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PortClientConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PortClient
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PortClientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PortClientConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/PortClientConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PortClient COMPONENT Development)
# The pkg-config module names the prefix it is installed to (also one given to cmake
# --install --prefix): the build fills in all else, the installation the prefix.
set(PC_PREFIX "@PC_PREFIX@")
configure_file(cmake/portclient.pc.in ${CMAKE_CURRENT_BINARY_DIR}/portclient.pc.in @ONLY)
install(CODE "
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/portclient.pc.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/portclient.pc\"
                 @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/portclient.pc\")
" COMPONENT Development)

if(TARGET pcctl)
  install(TARGETS pcctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  install(FILES tools/pcctl/pcctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
  install(FILES tools/pcctl/pcctl.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pcctl
          COMPONENT Tools)
endif()
