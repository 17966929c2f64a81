# Draws the application icon at the freedesktop sizes with the program's own image code:
#   cmake -DCLI=<tessaweave-cli> -DOUT=<folder> [-DEMULATOR=<wine> -DWINE_PREFIX=<folder>
#         -DMAKE_PREFIX=<scripts/wine-prefix>] -P TwMakeIcons.cmake
# (a cross-built CLI runs through EMULATOR, in a Wine prefix of the build's own, with fonts).
# Writes OUT/hicolor/<n>x<n>/apps/tessaweave.png and OUT/tessaweave.ico (256 px, for installers).
# In a sanitizer build the CLI is instrumented; fontconfig's caches count as leaks there.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{WINEDEBUG} "-all")
if(EMULATOR)
  # Not the tests' prefix: this one is made without a display, which would keep the tests'
  # windows from ever coming up.
  set(ENV{WINEPREFIX} ${WINE_PREFIX})
  set(ENV{FONTCONFIG_FILE} ${WINE_PREFIX}/fonts.conf)  # the prefix's own (scripts/wine-prefix)
  execute_process(COMMAND ${MAKE_PREFIX} RESULT_VARIABLE prepared)
  if(NOT prepared EQUAL 0)
    message(FATAL_ERROR "preparing the Wine prefix ${WINE_PREFIX} failed")
  endif()
endif()
foreach(size 16 32 48 64 128 256)
  set(dir ${OUT}/hicolor/${size}x${size}/apps)
  file(MAKE_DIRECTORY ${dir})
  set(ico ${OUT}/tessaweave-${size}.ico)
  execute_process(COMMAND ${EMULATOR} ${CLI} icon ${ico} --size ${size}x${size} RESULT_VARIABLE drawn OUTPUT_QUIET)
  if(NOT drawn EQUAL 0)
    message(FATAL_ERROR "drawing the ${size} px icon failed")
  endif()
  execute_process(COMMAND ${EMULATOR} ${CLI} resize ${ico} ${dir}/tessaweave.png ${size} ${size} --stretch
                  RESULT_VARIABLE converted OUTPUT_QUIET)
  if(NOT converted EQUAL 0)
    message(FATAL_ERROR "converting the ${size} px icon to PNG failed")
  endif()
  if(size EQUAL 256)
    file(RENAME ${ico} ${OUT}/tessaweave.ico)
  else()
    file(REMOVE ${ico})
  endif()
endforeach()
