# The Windows third-party libraries: what scripts/windows-deps builds, in build order, and
# how. Sourced by that script, which provides PREFIX (the install prefix), SRC (the
# unpacked Debian source with our patches from patches/<name>/ applied), BUILD (an empty
# build folder and the working folder), RECIPE (this folder), JOBS, the compiler launcher
# (ccache) in the array launcher and the helper run (a command at low priority).
#
# Any change in this folder (recipe, toolchain, patches) gives a new prefix: the prefix's
# name carries a hash of these files.
#
# Static or shared: every library but Qt is a static archive, linked into the program or
# the module that uses it. Curl and OpenCV then live inside the modules that load them on
# first use (tessaweave-http, tessaweave-imgproc), exactly as their shared libraries do on
# Linux, and the installer carries no DLL per library. Qt is shared: LGPL, its plug-ins
# (platforms/qwindows.dll, tls/qschannelbackend.dll, styles/, imageformats/) are DLLs
# anyway, and they must see the same Qt6Core.dll as the program. So beside the .exe go:
# Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, Qt6Network.dll (Qt6Test.dll for tests), the
# plug-in folders, and the compiler's runtime Qt links dynamically: libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll (the program links the same ones, so one C++
# runtime serves the whole process).
#
# library NAME DEBIAN_SOURCE LINUX_PACKAGE
#   LINUX_PACKAGE is the package the Linux build uses: its installed version is the one
#   fetched when the mirror still has it, otherwise the newest the mirror has.
#   DEBIAN_SOURCE "-": nothing to fetch, the library comes ready from LINUX_PACKAGE.

library zlib          -              libz-mingw-w64-dev
library expat         expat          libexpat1-dev
library libjpeg-turbo libjpeg-turbo  libturbojpeg0-dev
library libpng        libpng1.6      libpng-dev
library giflib        giflib         libgif-dev
library libwebp       libwebp        libwebp-dev
library libtiff       tiff           libtiff-dev
library freetype      freetype       libfreetype-dev
library harfbuzz      harfbuzz       libharfbuzz-dev
library exiv2         exiv2          libexiv2-dev
library openssl       openssl        libssl-dev
library curl          curl           libcurl4-openssl-dev
library libzip        libzip         libzip-dev
library fmt           fmtlib         libfmt-dev
library opencv        opencv         libopencv-imgproc-dev
library nlohmann-json nlohmann-json3 nlohmann-json3-dev
library cli11         cli11          libcli11-dev
library cpp-httplib   cpp-httplib    libcpp-httplib-dev
library googletest    googletest     libgtest-dev
library qtbase        qt6-base       qt6-base-dev
library qcoro         qcoro          qcoro-qt6-dev

# Configures SRC with CMake for the prefix, builds and installs; arguments are added to the
# configure command (a later -D wins over these).
cmake_library() {
  run cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$RECIPE/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_PREFIX_PATH="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    "${launcher[@]}" "$@"
  run cmake --build "$BUILD" --parallel "$JOBS"
  run cmake --install "$BUILD"
}

# Debian cross-builds zlib for mingw-w64 itself (libz-mingw-w64-dev, installed by
# scripts/install-deps): its static archive and headers are copied into the prefix, so that
# -L<prefix>/lib finds libz.a before the sysroot's import library libz.dll.a.
build_zlib() {
  local sysroot=/usr/x86_64-w64-mingw32
  install -d "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  install -m644 "$sysroot/include/zlib.h" "$sysroot/include/zconf.h" "$PREFIX/include/"
  install -m644 "$sysroot/lib/libz.a" "$PREFIX/lib/"
  sed -e "s|^prefix=.*|prefix=$PREFIX|" -e 's|^libdir=.*|libdir=${prefix}/lib|' \
    -e 's|^includedir=.*|includedir=${prefix}/include|' "$sysroot/lib/pkgconfig/zlib.pc" \
    >"$PREFIX/lib/pkgconfig/zlib.pc"
}

# XML for Exiv2's XMP. Static: users define XML_STATIC (Exiv2's build below does).
build_expat() {
  SRC="$SRC/expat"  # Debian's tarball is the upstream repository, the library one level down
  cmake_library -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
}

# The libjpeg 6.2 ABI as Debian's libjpeg62-turbo, plus TurboJPEG; SIMD needs nasm. Its own
# GNUInstallDirs takes a relative library folder relative to the working folder, not the
# prefix.
build_libjpeg-turbo() {
  cmake_library -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF \
    -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
}

build_libpng() {
  cmake_library -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DSKIP_INSTALL_EXECUTABLES=ON
}

# giflib ships only a Unix makefile: its library sources are few, so compiled here as the
# makefile lists them.
build_giflib() {
  local objects=()
  for source in dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
    openbsd-reallocarray.c quantize.c; do
    run x86_64-w64-mingw32-gcc-posix -O2 -Wall -c "$SRC/$source" -o "$BUILD/${source%.c}.o"
    objects+=("$BUILD/${source%.c}.o")
  done
  run x86_64-w64-mingw32-ar rcs "$BUILD/libgif.a" "${objects[@]}"
  install -d "$PREFIX/include" "$PREFIX/lib"
  install -m644 "$SRC/gif_lib.h" "$PREFIX/include/"
  install -m644 "$BUILD/libgif.a" "$PREFIX/lib/"
}

build_libwebp() {
  cmake_library -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
}

# TIFF for the image utilities' filters: JPEG and Deflate compression (what OpenCV's own TIFF
# support reads); the other codecs, the tools, tests and C++ interface stay out. Static.
build_libtiff() {
  cmake_library -Djpeg=ON -Dzlib=ON -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF \
    -Dwebp=OFF -Dlibdeflate=OFF -Dpixarlog=ON -Dcxx=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF
}

# PNG glyphs (colour emoji) and compressed fonts as on Linux; without HarfBuzz, which would
# make the two static archives depend on each other (HarfBuzz is built on FreeType below).
build_freetype() {
  cmake_library -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON
}

# CMAKE_INSTALL_INCLUDEDIR given: HarfBuzz 6.0 reads it for its package's include folder
# before it includes GNUInstallDirs, and would export "/harfbuzz".
build_harfbuzz() {
  cmake_library -DCMAKE_INSTALL_INCLUDEDIR=include -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF -DHB_HAVE_GOBJECT=OFF \
    -DHB_HAVE_ICU=OFF -DHB_HAVE_GRAPHITE2=OFF -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_DIRECTWRITE=OFF \
    -DHB_HAVE_GDI=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF -DHB_BUILD_TESTS=OFF
}

# 0.27 with the image formats Debian enables (BMFF, video); no gettext, no web I/O.
build_exiv2() {
  cmake_library -DEXIV2_ENABLE_XMP=ON -DEXIV2_ENABLE_PNG=ON -DEXIV2_ENABLE_BMFF=ON \
    -DEXIV2_ENABLE_VIDEO=ON -DEXIV2_ENABLE_NLS=OFF -DEXIV2_ENABLE_WEBREADY=OFF \
    -DEXIV2_ENABLE_CURL=OFF -DEXIV2_ENABLE_SSH=OFF -DEXIV2_BUILD_SAMPLES=OFF \
    -DEXIV2_BUILD_EXIV2_COMMAND=OFF -DEXIV2_BUILD_UNIT_TESTS=OFF -DEXIV2_BUILD_DOC=OFF \
    -DCMAKE_C_FLAGS=-DXML_STATIC -DCMAKE_CXX_FLAGS=-DXML_STATIC
}

# Libraries only (install_dev: no openssl.exe, no manual pages). Providers built in.
build_openssl() {
  cp -a "$SRC/." "$BUILD/"
  (cd "$BUILD" && run ./Configure mingw64 no-shared no-tests --prefix="$PREFIX" --libdir=lib \
    --openssldir="C:/Program Files/Common Files/SSL" \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    RANLIB=x86_64-w64-mingw32-ranlib RC=x86_64-w64-mingw32-windres &&
    run make -j"$JOBS" build_libs && run make install_dev)
}

# TLS through Schannel, Windows' own: certificates from the Windows store (the ones a
# company installs for its proxy too), TLS fixes through Windows Update, and no CA bundle
# to ship and keep fresh, as OpenSSL on Windows would need. Qt's network uses Schannel too.
build_curl() {
  cmake_library -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF \
    -DUSE_WIN32_IDN=ON  # international domain names through Windows, as libidn2 on Linux
}

# Encryption through Windows' own crypto (bcrypt); no bzip2, xz.
build_libzip() {
  cmake_library -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF
}

build_fmt() {
  cmake_library -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

# core and imgproc only; nothing OpenCV would download (IPP, ADE) or look for on its own.
# OpenCV installs the opencv4.pc it generates on Unix only: installed here by hand.
build_opencv() {
  cmake_library -DBUILD_LIST=core,imgproc -DOPENCV_GENERATE_PKGCONFIG=ON \
    -DBUILD_opencv_apps=OFF -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF \
    -DBUILD_ZLIB=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_ADE=OFF -DWITH_PROTOBUF=OFF \
    -DWITH_OPENCL=OFF -DWITH_LAPACK=OFF -DWITH_EIGEN=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF \
    -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_CUDA=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF \
    -DWITH_MSMF=OFF -DWITH_DSHOW=OFF -DWITH_WIN32UI=OFF -DWITH_QT=OFF -DWITH_GTK=OFF \
    -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENEXR=OFF \
    -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_QUIRC=OFF \
    -DWITH_1394=OFF -DWITH_VTK=OFF -DWITH_OPENVX=OFF -DWITH_DIRECTX=OFF \
    -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_3P_LIB_INSTALL_PATH=lib/opencv4/3rdparty \
    -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_BIN_INSTALL_PATH=bin \
    -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4 \
    -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 -DINSTALL_CREATE_DISTRIB=OFF
  install -m644 "$BUILD/unix-install/opencv4.pc" "$PREFIX/lib/pkgconfig/"
}

# Header-only libraries, installed with their CMake package files.
build_nlohmann-json() {
  cmake_library -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
}

build_cli11() {
  cmake_library -DCLI11_INSTALL=ON -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF \
    -DCLI11_BUILD_DOCS=OFF -DCLI11_PRECOMPILED=OFF
}

# Header-only on Windows (Debian compiles it into a shared library for Linux; one header
# saves a DLL here), with HTTPS through the OpenSSL above for the loopback test servers.
build_cpp-httplib() {
  cmake_library -DHTTPLIB_COMPILE=OFF -DHTTPLIB_REQUIRE_OPENSSL=ON -DHTTPLIB_REQUIRE_ZLIB=ON \
    -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF -DOPENSSL_USE_STATIC_LIBS=ON
}

# Windows threads: with winpthreads found, the library would be built for pthreads while
# its users' headers choose Windows.
build_googletest() {
  cmake_library -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

# Shared Qt with the modules Tessaweave uses (Core, Gui, Widgets, Network, Test), the
# Windows platform plug-in and Schannel TLS; host tools (moc, rcc, uic) from Debian's
# qt6-base-dev-tools. Qt's own bundled zlib, PCRE2, libpng, libjpeg, FreeType and HarfBuzz
# stay inside its DLLs. Traps: Debian's +dfsg tarball drops src/3rdparty/wintab (so no
# tablet events), and 6.4's Windows plug-in does not compile without OpenGL (so OpenGL
# stays, as "dynamic": opengl32 is loaded at run time only if something asks for it).
# Left out for build time: the Direct2D platform plug-in (a second Windows plug-in, used
# only when asked for by name; direct2d1_1 off, since direct2d itself also carries Qt
# Gui's DirectWrite font engine), TUIO touch over the network, and (patches/qtbase/)
# OpenGLWidgets and the framebuffer support. Also in patches/qtbase/: a crash on fonts
# without outline metrics.
build_qtbase() {
  cmake_library -DBUILD_SHARED_LIBS=ON -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_GENERATE_SBOM=OFF -DINPUT_opengl=dynamic -DFEATURE_tabletevent=OFF \
    -DFEATURE_direct2d1_1=OFF -DFEATURE_tuiotouch=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_schannel=ON -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_gssapi=OFF \
    -DFEATURE_libproxy=OFF -DFEATURE_sctp=OFF -DFEATURE_system_zlib=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF
}

# Core and Network; static like the other libraries, linked against the shared Qt.
build_qcoro() {
  cmake_library -DUSE_QT_VERSION=6 -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF \
    -DQCORO_WITH_QTNETWORK=ON -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTQUICK=OFF \
    -DQCORO_WITH_QTWEBSOCKETS=OFF -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
}
