# The DLLs that the programs of a mingw-w64 build against scripts/windows-deps' prefix load
# at run time: Qt's (shared, see packaging/windows/deps/recipe.sh), Qt's Windows platform
# plug-in and the compiler's C++ runtime that Qt uses too. Every other library is linked in
# statically.
#
# They are copied beside the programs in the build folder, so that the programs, the test
# programs and the build-time icon drawing run under Wine straight from the build, as
# they do once installed. The install step gathers the same set from the programs' and
# modules' imports (TwPackaging.cmake's runtime dependency set), looked up beside the
# programs first, then in TW_DLL_LOOKUP_DIR and TW_RUNTIME_DLL_DIRS.
if(NOT (WIN32 AND TW_MINGW_PREFIX))
  return()
endif()

set(TW_RUNTIME_DLL_DIRS ${TW_MINGW_PREFIX}/bin)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(folder "${found}" DIRECTORY)
  list(APPEND TW_RUNTIME_DLL_DIRS ${folder})
  file(COPY ${found} DESTINATION ${TW_PROGRAM_DIR})
endforeach()
list(REMOVE_DUPLICATES TW_RUNTIME_DLL_DIRS)

foreach(module IN ITEMS Core Gui Widgets Network Test)
  file(COPY ${TW_MINGW_PREFIX}/bin/Qt6${module}.dll DESTINATION ${TW_PROGRAM_DIR})
endforeach()
# Qt looks for its plug-ins in the folders named after their kind beside the program.
set(TW_QT_PLUGINS platforms/qwindows.dll)
if(EXISTS ${TW_MINGW_PREFIX}/plugins/styles/qwindowsvistastyle.dll)
  list(APPEND TW_QT_PLUGINS styles/qwindowsvistastyle.dll)
endif()
foreach(plugin IN LISTS TW_QT_PLUGINS)
  get_filename_component(kind ${plugin} DIRECTORY)
  file(COPY ${TW_MINGW_PREFIX}/plugins/${plugin} DESTINATION ${TW_PROGRAM_DIR}/${kind})
endforeach()

# The widget tests draw off screen unless a test asks for the window system; that plug-in
# stays out of the installer.
if(TW_BUILD_TESTS)
  file(COPY ${TW_MINGW_PREFIX}/plugins/platforms/qoffscreen.dll DESTINATION ${TW_PROGRAM_DIR}/platforms)
endif()

# CMake compares a Windows program's imports in lower case and looks them up by that name,
# which finds no Qt6Core.dll on a case-sensitive file system: the lookup goes through a
# folder of lower-case links to the DLLs whose names are not lower case already. Installed,
# each such link leaves a link of its name beside the file it leads to, which the install
# step removes (TwPackaging.cmake). The others are found where they are: a folder that held
# links to them too would give CMake two different files of one name (the one beside the
# programs and the compiler's) and stop the install.
set(TW_DLL_LOOKUP_DIR ${PROJECT_BINARY_DIR}/dll-lookup)
file(REMOVE_RECURSE ${TW_DLL_LOOKUP_DIR})
file(MAKE_DIRECTORY ${TW_DLL_LOOKUP_DIR})
foreach(folder IN LISTS TW_RUNTIME_DLL_DIRS)
  file(GLOB dlls ${folder}/*.dll)
  foreach(dll IN LISTS dlls)
    get_filename_component(name ${dll} NAME)
    string(TOLOWER ${name} lower)
    if(NOT lower STREQUAL name AND NOT EXISTS ${TW_DLL_LOOKUP_DIR}/${lower})
      file(CREATE_LINK ${dll} ${TW_DLL_LOOKUP_DIR}/${lower} SYMBOLIC)
    endif()
  endforeach()
endforeach()

# The install step reads the DLL imports of the Windows programs with the cross binutils.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${CMAKE_OBJDUMP})
