# Installation and packages: `cmake --install` lays out a desktop program, CPack makes a
# Debian package on Linux and a per-user installer on Windows.
set(tw_programs tessaweave tessaweave-cli tessaweave-edit-service)
if(WIN32)
  # The DLLs the programs load go with them (gathered below).
  install(TARGETS ${tw_programs} RUNTIME_DEPENDENCY_SET tw_module_libraries RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS ${tw_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Under docs/ as in the source tree, so that the README's link to it works.
install(FILES docs/user-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The icon is drawn by our own image code at build time.
set(icons_dir ${PROJECT_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${icons_dir}/hicolor/256x256/apps/tessaweave.png ${icons_dir}/tessaweave.ico
  COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tessaweave-cli> -DOUT=${icons_dir}
          "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DWINE_PREFIX=${PROJECT_BINARY_DIR}/wine-tools
          -DMAKE_PREFIX=${PROJECT_SOURCE_DIR}/scripts/wine-prefix
          -P ${PROJECT_SOURCE_DIR}/cmake/TwMakeIcons.cmake
  DEPENDS tessaweave-cli ${PROJECT_SOURCE_DIR}/cmake/TwMakeIcons.cmake ${PROJECT_SOURCE_DIR}/scripts/wine-prefix
  COMMENT "Drawing the application icon")
add_custom_target(tw_icons ALL DEPENDS ${icons_dir}/hicolor/256x256/apps/tessaweave.png)

set(CPACK_PACKAGE_NAME tessaweave)
set(CPACK_PACKAGE_VENDOR "Tessaweave")
set(CPACK_PACKAGE_CONTACT "Tessaweave developers <developers@tessaweave.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AI image-editing companion for an image editor's panel")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessaweave watches the folder an image editor's panel extension drops images into, reads the editing
instruction each image carries in its metadata, sends image and instruction to an AI image-editing
service and writes the edited result back over the file. Comes with tessaweave-cli and a reference
edit service for offline use.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  # Per-user installer: Program Files needs no rights this way, and the program keeps its
  # data in %LOCALAPPDATA%\Tessaweave when its own folder is not writable.
  if(TW_MINGW_PREFIX)
    # The mingw-w64 build: Qt and the compiler's runtime are the only DLLs; the rest is
    # linked in statically (TwMingwRuntime.cmake). Windows' own DLLs stay out. Looked up
    # beside the programs, where the build copies them, and through TwMingwRuntime.cmake's
    # folder of lower-case names for those whose names are not.
    install(RUNTIME_DEPENDENCY_SET tw_module_libraries
      PRE_INCLUDE_REGEXES [[^qt6]] [[^libstdc\+\+-6\.dll$]] [[^libgcc_s_seh-1\.dll$]] [[^libwinpthread-1\.dll$]]
      PRE_EXCLUDE_REGEXES [[.*]]
      DIRECTORIES ${TW_PROGRAM_DIR} ${TW_DLL_LOOKUP_DIR} ${TW_RUNTIME_DLL_DIRS}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The set installs a DLL found through a lower-case link as a link of that name beside
    # the file it leads to (FOLLOW_SYMLINK_CHAIN): only the file under its own name goes
    # into the installer and the install manifest.
    install(CODE "set(tw_bin_dir [[${CMAKE_INSTALL_BINDIR}]])")
    install(CODE [[
      set(tw_bin_dir "${CMAKE_INSTALL_PREFIX}/${tw_bin_dir}")
      file(GLOB tw_links LIST_DIRECTORIES false RELATIVE "$ENV{DESTDIR}${tw_bin_dir}"
           "$ENV{DESTDIR}${tw_bin_dir}/*.dll")
      foreach(name IN LISTS tw_links)
        if(IS_SYMLINK "$ENV{DESTDIR}${tw_bin_dir}/${name}")
          file(REMOVE "$ENV{DESTDIR}${tw_bin_dir}/${name}")
          list(REMOVE_ITEM CMAKE_INSTALL_MANIFEST_FILES "${tw_bin_dir}/${name}")
        endif()
      endforeach()]])
    foreach(plugin IN LISTS TW_QT_PLUGINS)
      get_filename_component(kind ${plugin} DIRECTORY)
      install(FILES ${TW_MINGW_PREFIX}/plugins/${plugin} DESTINATION ${CMAKE_INSTALL_BINDIR}/${kind})
    endforeach()
  else()
    # vcpkg: Qt's DLLs and plug-ins beside the program (windeployqt); vcpkg's toolchain
    # copies the other libraries' DLLs on install (X_VCPKG_APPLOCAL_DEPS_INSTALL in
    # CMakePresets.json).
    if(COMMAND qt_generate_deploy_app_script AND Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
      qt_generate_deploy_app_script(TARGET tessaweave OUTPUT_SCRIPT tw_deploy_script NO_TRANSLATIONS)
      install(SCRIPT ${tw_deploy_script})
    else()
      install(CODE "execute_process(COMMAND windeployqt --no-translations --dir \${CMAKE_INSTALL_PREFIX}/bin
                                            \${CMAKE_INSTALL_PREFIX}/bin/tessaweave.exe)")
    endif()
    # The modules' own DLLs, from vcpkg's folder, beside them; the system's stay out.
    set(tw_dll_folders)
    if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
      list(APPEND tw_dll_folders ${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin)
    endif()
    install(RUNTIME_DEPENDENCY_SET tw_module_libraries
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
      POST_EXCLUDE_REGEXES "[/\\\\][Ss]ystem32[/\\\\]"
      DIRECTORIES ${tw_dll_folders}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set(CPACK_GENERATOR NSIS)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Tessaweave)
  # CPack's installer script switches to all users for an administrator's account, which
  # would put this per-user installation into C:\\ProgramData (and a standard user's into
  # Documents): both the installer and the uninstaller stay with the current user.
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "SetShellVarContext current
  StrCmp $IS_DEFAULT_INSTALLDIR 1 0 +3
    StrCpy $INSTDIR '$LOCALAPPDATA\\Programs\\Tessaweave'
    SetOutPath $INSTDIR")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "SetShellVarContext current
  ReadRegStr $START_MENU SHCTX 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaweave' StartMenu")
  set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
  # A 64-bit installer for the 64-bit programs (NSIS makes 32-bit ones unless told): it
  # runs wherever they run, Wine without its 32-bit part included.
  set(CPACK_NSIS_DEFINES "RequestExecutionLevel user\nTarget amd64-unicode")
  set(CPACK_NSIS_DISPLAY_NAME Tessaweave)
  set(CPACK_NSIS_MUI_ICON ${icons_dir}/tessaweave.ico)
  set(CPACK_NSIS_MUI_UNIICON ${icons_dir}/tessaweave.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\tessaweave.exe)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
  set(CPACK_PACKAGE_EXECUTABLES tessaweave Tessaweave)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tessaweave.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY ${icons_dir}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What the libraries do not name: Qt's display plug-ins and the fonts text is drawn with.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fontconfig, fonts-dejavu-core")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-noto-core, fonts-liberation")
endif()

include(CPack)
