# The Debian package: `cpack` in a build folder (scripts/package) makes
# brannovale-camera_<version>_<arch>.deb holding the module in the system
# layout only.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brannovale-camera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OBS Studio sources for Brannovale Camera phones and the Orvanta hub")
set(CPACK_PACKAGE_CONTACT "brannovale-camera developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# One package from the one component that is laid out for the system.
set(CPACK_COMPONENTS_ALL system)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_ENHANCES obs-studio)
# The run-time dependencies come from the libraries the module links, as
# dpkg-shlibdeps finds them (libobs0, libavcodec and libavutil, libssl,
# libutf8proc, and Avahi's client library once the module links it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

# The package's name, layout and dependencies, from this build's module.
find_program(DPKG_DEB_PROGRAM dpkg-deb)
if(DPKG_DEB_PROGRAM)
  add_test(NAME Package.DebianLayout
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-package --build ${CMAKE_BINARY_DIR})
endif()
