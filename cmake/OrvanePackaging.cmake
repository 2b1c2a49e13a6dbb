# Debian packages, one per install component (scripts/build-debs.sh):
#   liborvane1             the shared library (soname 1) and its licence
#   liborvane-dev          header, pkg-config file and CMake package
#   orvane                 the tool and its manual page
#   orvane-virtual-camera  the camera model the library loads as libokFrontPanel.so
# The Python package is not among them: pip installs it (python/pyproject.toml).
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Orvane developers <orvane@localhost>")
set(CPACK_PACKAGE_VERSION ${ORVANE_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/debs)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tool virtual-camera)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Run-time dependencies from the binaries themselves (libpng, libtiff,
# Mini-XML, libstdc++ ...); between these packages, exact versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# The tool links liborvane.so.1, which is not installed on the building
# machine: dpkg-shlibdeps looks for it in the build tree.
get_target_property(ORVANE_LIBRARY_BUILD_DIR orvane LIBRARY_OUTPUT_DIRECTORY)
if(NOT ORVANE_LIBRARY_BUILD_DIR)
  get_target_property(ORVANE_LIBRARY_BUILD_DIR orvane BINARY_DIR)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ORVANE_LIBRARY_BUILD_DIR})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME liborvane${ORVANE_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "${PROJECT_DESCRIPTION}: the shared library")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liborvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "${PROJECT_DESCRIPTION}: header, pkg-config file and CMake package")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME orvane)
set(CPACK_COMPONENT_TOOL_DEPENDS library)
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS orvane-virtual-camera)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "${PROJECT_DESCRIPTION}: the orvane tool (snaps, live view, files, the browser page)")

set(CPACK_DEBIAN_VIRTUAL-CAMERA_PACKAGE_NAME orvane-virtual-camera)
set(CPACK_COMPONENT_VIRTUAL-CAMERA_DESCRIPTION
  "${PROJECT_DESCRIPTION}: a model of the camera board for development and demos")

include(CPack)
