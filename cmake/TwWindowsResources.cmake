# tw_windows_program(TARGET DESCRIPTION): on Windows, gives a program its version resource
# (made from the project's version) and the application manifest of
# packaging/windows/tessaweave.manifest; elsewhere nothing.
function(tw_windows_program target description)
  if(NOT WIN32)
    return()
  endif()
  set(TW_RC_NAME ${target})
  set(TW_RC_FILE_NAME ${target}.exe)
  set(TW_RC_DESCRIPTION "${description}")
  set(TW_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/tessaweave.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(MSVC)
    # The linker merges a listed manifest into the one it writes anyway.
    target_sources(${target} PRIVATE ${TW_MANIFEST_FILE})
  else()
    set_source_files_properties(${rc} PROPERTIES COMPILE_DEFINITIONS TW_EMBED_MANIFEST
                                                 OBJECT_DEPENDS ${TW_MANIFEST_FILE})
  endif()
endfunction()
