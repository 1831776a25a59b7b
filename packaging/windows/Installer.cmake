# The Windows installer (NSIS): <build>/tesrin-dock-<version>-setup.exe, built
# with the executable. See installer.nsi for what it installs where.
if(NOT WIN32)
  return()
endif()

find_program(MAKENSIS makensis)
if(NOT MAKENSIS)
  message(STATUS "makensis not found: no installer")
  return()
endif()

set(win ${CMAKE_CURRENT_LIST_DIR})
set(TESRIN_STARTER ${PROJECT_BINARY_DIR}/tesrin-dock-start.exe)
set(TESRIN_INSTALLER ${PROJECT_BINARY_DIR}/tesrin-dock-${PROJECT_VERSION}-setup.exe)

add_custom_command(OUTPUT ${TESRIN_STARTER}
  COMMAND ${MAKENSIS} -V2 -NOCD -DICON=${win}/tesrin-dock.ico -DOUTFILE=${TESRIN_STARTER} ${win}/starter.nsi
  DEPENDS ${win}/starter.nsi ${win}/tesrin-dock.ico
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Building the Start-menu starter")

add_custom_command(OUTPUT ${TESRIN_INSTALLER}
  COMMAND ${MAKENSIS} -V2 -NOCD -DVERSION=${PROJECT_VERSION} -DEXE=$<TARGET_FILE:tesrin-dock>
          -DLIBUSB_DLL=${TESRIN_SHIPPED_LIBUSB_DLL} -DSTARTER=${TESRIN_STARTER} -DICON=${win}/tesrin-dock.ico
          -DOUTFILE=${TESRIN_INSTALLER}
          ${win}/installer.nsi
  DEPENDS ${win}/installer.nsi ${win}/tesrin-dock.ico ${TESRIN_STARTER} tesrin-dock
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Building the installer")

add_custom_target(installer ALL DEPENDS ${TESRIN_INSTALLER})
