# The Debian package: `cpack` in a build folder (scripts/package) makes
# brannovale-camera_<version>_<system>_<arch>.deb holding the module in the
# system layout only. <system> names the release built on (debian12,
# debian13, debiansid): each release's package depends on that release's
# library packages, so the three must not share a file name.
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
# ID and VERSION_ID of os-release; a release without a number yet (Debian
# unstable) is named by its suite instead.
set(BRANNOVALE_SYSTEM unknown)
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID)=")
  set(os_id "")
  set(os_version "")
  foreach(line IN LISTS os_release)
    if(line MATCHES "^ID=\"?([a-z0-9._-]+)\"?$")
      set(os_id "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^VERSION_ID=\"?([a-z0-9._-]+)\"?$")
      set(os_version "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(os_id STREQUAL "debian" AND os_version STREQUAL "")
    set(os_version sid)
  endif()
  if(NOT os_id STREQUAL "")
    set(BRANNOVALE_SYSTEM "${os_id}${os_version}")
  endif()
endif()
set(BRANNOVALE_SYSTEM "${BRANNOVALE_SYSTEM}" CACHE INTERNAL "The system the package is made for")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(deb_architecture STREQUAL "")
  set(deb_architecture amd64)
endif()
set(CPACK_DEBIAN_FILE_NAME
    "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${BRANNOVALE_SYSTEM}_${deb_architecture}.deb")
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
