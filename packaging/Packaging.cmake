# The Debian package for real hardware: `cpack -G DEB` in the build folder.
#
#   /opt/tesrin-dock/tesrin-dock                   the executable (config.ini and Log beside it)
#   /usr/bin/tesrin-dock                           launcher
#   /lib/udev/rules.d/60-tesrin-dock.rules         device access for the logged-in user
#   /usr/share/applications/tesrin-dock.desktop    menu entry
#   /usr/share/icons/hicolor/scalable/apps/tesrin-dock.svg
#
# The post-install script makes /opt/tesrin-dock writable for the group
# tesrin-dock and gives the executable CAP_SYS_RAWIO.
if(NOT UNIX OR APPLE)
  return()
endif()

set(pkg ${CMAKE_CURRENT_LIST_DIR})
# Packaging needs the executable only, not every test and tool of the build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS tesrin-dock RUNTIME DESTINATION opt/tesrin-dock COMPONENT dock)
install(PROGRAMS ${pkg}/tesrin-dock DESTINATION usr/bin COMPONENT dock)
install(FILES ${pkg}/60-tesrin-dock.rules DESTINATION lib/udev/rules.d COMPONENT dock)
install(FILES ${pkg}/tesrin-dock.desktop DESTINATION usr/share/applications COMPONENT dock)
install(FILES ${pkg}/tesrin-dock.svg DESTINATION usr/share/icons/hicolor/scalable/apps COMPONENT dock)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesrin-dock)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tesrin 8-Port Docking Station")
set(CPACK_PACKAGE_DESCRIPTION
  "Runs USB docking stations for body-worn video cameras: checks every docked camera,\n sets its clock and settings, collects its recordings and sends it back.")
set(CPACK_PACKAGE_CONTACT "Tesrin 8-Port Docking Station maintainers")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
# Only the files of the component "dock", whatever else the build installs.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};dock;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the executable links, by their Debian 12 packages; setcap
# comes with libcap2-bin, mounting a camera's volume with udisks2.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libstdc++6, libgcc-s1, libwxgtk3.2-1, libwxbase3.2-1, libusb-1.0-0, libssl3, libglib2.0-0, libcap2-bin, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/debian/postinst ${pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(TESRIN_BUILD_TESTS)
  add_test(NAME package_deb
    COMMAND ${pkg}/check-package.sh ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 300)
endif()
