#!/bin/sh
# Cross-builds the programs for 64-bit Windows and packs them for Windows users:
#   build/*-windows/          freeglut, libpng, libjpeg-turbo, libimagequant, meshoptimizer,
#                             libwebp, dav1d, libavif, libdraco and libdeflate from Debian's source
#                             packages, built statically, each in a folder of its own (kept
#                             between runs; remove one to build it again)
#   build/windows/            extractor.exe, viewer.exe, converter.exe and its Draco decoder
#                             converter-draco.exe
#   dist/quorvane-tools-windows-x64.zip   the programs, the Blender add-on, a README.txt,
#                                         three.js for the gallery's 3D view (folder three,
#                                         with its licence) and the licences of the libraries
#                                         linked into the programs (folder licences)
#
# Installs what is missing first (Debian 12: mingw-w64 with posix threads, wine64 for the tests,
# zip and unzip, icoutils for the icon check). The programs are linked statically: they need
# nothing but the DLLs that Windows itself ships, which the script checks in their import tables,
# and each carries the application icon, which it checks in their resources.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

# Wine's X11 driver and its GL for bitmaps (libosmesa6) come with the libraries it loads when
# they are there; setup.sh installs no recommended packages, so they are named here.
scripts/setup.sh cmake ninja-build meson dpkg-dev xz-utils zip unzip icoutils nasm make \
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    mingw-w64-x86-64-dev libz-mingw-w64-dev nlohmann-json3-dev \
    wine64 libgl1 libosmesa6 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 \
    libxrender1 libxfixes3 libxxf86vm1

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# --- freeglut and libpng, statically, from Debian's own source packages ---------------------
# apt-get runs with a sources list, state and cache of its own under the build folder, holding
# the machine's Debian mirrors as deb-src lines: the machine's apt configuration and package
# lists stay as they are.
apt="$root/build/apt-sources"
aptSource() {  # aptSource PACKAGE FOLDER BINARY: unpacks Debian's source package into FOLDER
    # Made again when its package lists are missing too (a copied or cleaned folder).
    if [ ! -s "$apt/sources.list" ] || ! ls "$apt/state/lists" 2>/dev/null | grep -q '_Sources'; then
        rm -rf "$apt"
        mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
        # One-line lists: every "deb" line of a Debian mirror becomes a "deb-src" line. deb822
        # lists: every stanza of type deb with a Debian mirror becomes one deb-src line per suite.
        {
            for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
                [ -f "$f" ] || continue
                sed -n 's/^[[:space:]]*deb[[:space:]]\(.*\/debian.*\)$/deb-src \1/p' "$f"
            done
            for f in /etc/apt/sources.list.d/*.sources; do
                [ -f "$f" ] || continue
                awk '
                    function flush() {
                        if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris ~ /\/debian/) {
                            n = split(uris, u, " "); m = split(suites, s, " ")
                            opt = signed != "" ? "[signed-by=" signed "] " : ""
                            for (i = 1; i <= n; i++)
                                for (j = 1; j <= m; j++)
                                    print "deb-src " opt u[i] " " s[j] " " components
                        }
                        types = uris = suites = components = signed = enabled = ""
                    }
                    /^[[:space:]]*#/ { next }
                    /^[[:space:]]*$/ { flush(); next }
                    {
                        key = tolower($1); sub(/:$/, "", key)
                        value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
                        if (key == "types") types = value
                        else if (key == "uris") uris = value
                        else if (key == "suites") suites = value
                        else if (key == "components") components = value
                        else if (key == "signed-by") signed = value
                        else if (key == "enabled") enabled = tolower(value)
                    }
                    END { flush() }
                ' "$f"
            done
        } >"$apt/sources.list.new"
        if [ ! -s "$apt/sources.list.new" ]; then
            echo "build-windows.sh: no Debian mirror found in /etc/apt/sources.list*" >&2
            exit 1
        fi
        aptPrivate update
        mv "$apt/sources.list.new" "$apt/sources.list"
    fi
    mkdir -p "$2"
    # The version of the machine's own binary package first, then every version the lists name,
    # newest first: a mirror's index can name a version whose files it does not hold (yet).
    installed=$(dpkg-query -W -f='${source:Version}' "$3" 2>/dev/null || true)
    listed=$(aptPrivateCache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -r -V -u)
    for version in $installed $listed; do
        rm -rf "$2" && mkdir -p "$2"
        if (cd "$2" && aptPrivate source "$1=$version"); then
            return 0
        fi
    done
    echo "build-windows.sh: no source of $1 could be fetched" >&2
    exit 1
}
aptOptions() {
    list="$apt/sources.list"
    [ -s "$list" ] || list="$apt/sources.list.new"
    "$@" -o Dir::Etc::SourceList="$list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
        -o Dir::State="$apt/state" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root
}
aptPrivate() {
    command=$1
    shift
    aptOptions apt-get -q "$command" "$@"
}
aptPrivateCache() {
    command=$1
    shift
    aptOptions apt-cache "$command" "$@"
}
# unpackSource PACKAGE BINARY FOLDER: unpacks the source package (of the version of the binary
# package BINARY when that is installed) into FOLDER/src and sets src to its top folder.
unpackSource() {
    rm -rf "$3"
    aptSource "$1" "$3/src" "$2"
    src=$(find "$3/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    if [ -z "$src" ] || [ ! -d "$src/debian" ]; then
        echo "build-windows.sh: the $1 source package did not unpack" >&2
        exit 1
    fi
}
# buildFromSource PACKAGE BINARY FOLDER LIBRARY CMAKE-OPTION...: builds the source package with
# its CMake build and the toolchain, and installs it under FOLDER/install, unless
# FOLDER/install/lib/LIBRARY is there.
buildFromSource() {
    package=$1 binary=$2 folder=$3 library=$4
    shift 4
    [ -f "$folder/install/lib/$library" ] && return 0
    echo "Building $package for Windows in $folder..."
    unpackSource "$package" "$binary" "$folder"
    cmake -S "$src" -B "$folder/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$folder/install" "$@"
    cmake --build "$folder/build" -j "$jobs"
    cmake --install "$folder/build"
    if [ ! -f "$folder/install/lib/$library" ]; then
        echo "build-windows.sh: building $package made no $library" >&2
        exit 1
    fi
}

mingw=/usr/$triplet
zlib="-DZLIB_LIBRARY=$mingw/lib/libz.a -DZLIB_INCLUDE_DIR=$mingw/include"
freeglut="$root/build/freeglut-windows"
buildFromSource freeglut freeglut3-dev "$freeglut" libfreeglut_static.a \
    -DFREEGLUT_BUILD_SHARED_LIBS=OFF -DFREEGLUT_BUILD_STATIC_LIBS=ON \
    -DFREEGLUT_BUILD_DEMOS=OFF -DFREEGLUT_GLES=OFF
libpng="$root/build/libpng-windows"
# shellcheck disable=SC2086
buildFromSource libpng1.6 libpng-dev "$libpng" libpng16.a $zlib \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON
# libjpeg-turbo with its SIMD code (assembled by nasm), as Debian builds it for amd64, so that
# the Windows programs decode a JPEG to the same pixels as the Linux ones.
libjpeg="$root/build/libjpeg-turbo-windows"
buildFromSource libjpeg-turbo libjpeg62-turbo-dev "$libjpeg" libjpeg.a \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
# meshoptimizer: the decoders of EXT_meshopt_compression's buffer views.
meshopt="$root/build/meshoptimizer-windows"
buildFromSource meshoptimizer libmeshoptimizer-dev "$meshopt" libmeshoptimizer.a \
    -DMESHOPT_BUILD_SHARED_LIBS=OFF -DMESHOPT_BUILD_GLTFPACK=OFF -DMESHOPT_BUILD_DEMO=OFF
# libwebp: the import's WebP decoder, the library alone (its tools need image libraries of
# their own).
webp="$root/build/libwebp-windows"
buildFromSource libwebp libwebp-dev "$webp" libwebp.a \
    -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
    -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
    -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF
# dav1d and libavif: the import's AVIF decoder. dav1d, the AV1 decoder Debian's libavif decodes
# with, has a meson build: it is cross-built with a cross file for the toolchain, its assembly
# (nasm) on as Debian builds it, the library alone (no tools, tests or examples), with both of
# its bit depths (8, and 16 for the 10- and 12-bit pictures libavif also reads). libavif is then
# built against it with its CMake build, the library alone, without libyuv and libsharpyuv (the
# import converts to RGBA with libavif's own code on every build, so both decode an AVIF to the
# same pixels).
dav1d="$root/build/dav1d-windows"
if [ ! -f "$dav1d/install/lib/libdav1d.a" ]; then
    echo "Building dav1d for Windows in $dav1d..."
    unpackSource dav1d libdav1d6 "$dav1d"
    cat >"$dav1d/cross.meson" <<EOF
[binaries]
c = '$triplet-gcc-posix'
ar = '$triplet-ar'
strip = '$triplet-strip'
windres = '$triplet-windres'
pkgconfig = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
    meson setup --cross-file "$dav1d/cross.meson" --prefix="$dav1d/install" --libdir=lib \
        --buildtype=release --default-library=static -Dbitdepths=8,16 -Denable_asm=true \
        -Denable_tools=false -Denable_tests=false -Denable_examples=false -Denable_docs=false \
        "$dav1d/build" "$src"
    ninja -C "$dav1d/build" -j "$jobs"
    meson install -C "$dav1d/build"
    if [ ! -f "$dav1d/install/lib/libdav1d.a" ]; then
        echo "build-windows.sh: building dav1d made no libdav1d.a" >&2
        exit 1
    fi
fi
avif="$root/build/libavif-windows"
buildFromSource libavif libavif-dev "$avif" libavif.a \
    -DBUILD_SHARED_LIBS=OFF -DAVIF_ENABLE_WERROR=OFF -DAVIF_CODEC_DAV1D=ON \
    -DDAV1D_INCLUDE_DIR="$dav1d/install/include" -DDAV1D_LIBRARY="$dav1d/install/lib/libdav1d.a" \
    -DCMAKE_DISABLE_FIND_PACKAGE_libyuv=ON -DCMAKE_DISABLE_FIND_PACKAGE_libsharpyuv=ON \
    -DAVIF_BUILD_APPS=OFF -DAVIF_BUILD_TESTS=OFF -DAVIF_BUILD_EXAMPLES=OFF
# libdraco: the decoder of KHR_draco_mesh_compression streams that converter-draco.exe runs, the
# library alone (no transcoder, which would need Eigen and a glTF library; no tests). Its CMake
# build has no switch for its two small command-line tools: they are built beside it.
draco="$root/build/draco-windows"
buildFromSource draco libdraco-dev "$draco" libdraco.a \
    -DBUILD_SHARED_LIBS=OFF -DDRACO_TESTS=OFF -DDRACO_TRANSCODER_SUPPORTED=OFF \
    -DDRACO_JS_GLUE=OFF -DDRACO_WASM=OFF -DDRACO_UNITY_PLUGIN=OFF -DDRACO_MAYA_PLUGIN=OFF
# libimagequant has a configure script and a Makefile of its own: built as Debian builds it
# (SSE and OpenMP on), the static library alone.
imagequant="$root/build/libimagequant-windows"
if [ ! -f "$imagequant/install/lib/libimagequant.a" ]; then
    echo "Building libimagequant for Windows in $imagequant..."
    unpackSource libimagequant libimagequant-dev "$imagequant"
    (
        cd "$src"
        ./configure --prefix="$imagequant/install" --with-openmp --enable-sse \
            CC="$triplet-gcc-posix" CFLAGS="-O2"
        make -j "$jobs" static AR="$triplet-ar"
    )
    "$triplet-ranlib" "$src/libimagequant.a"
    mkdir -p "$imagequant/install/lib" "$imagequant/install/include"
    cp "$src/libimagequant.h" "$imagequant/install/include/"
    cp "$src/libimagequant.a" "$imagequant/install/lib/"
fi
# libdeflate: the import's unpacking of the carried data. Its Makefile builds the static library
# alone for the toolchain's target (it takes the target from the compiler, and names the library
# libdeflatestatic.lib for Windows).
deflate="$root/build/libdeflate-windows"
if [ ! -f "$deflate/install/lib/libdeflate.a" ]; then
    echo "Building libdeflate for Windows in $deflate..."
    unpackSource libdeflate libdeflate-dev "$deflate"
    make -C "$src" -j "$jobs" libdeflatestatic.lib CC="$triplet-gcc-posix" AR="$triplet-ar" CFLAGS="-O2"
    mkdir -p "$deflate/install/lib" "$deflate/install/include"
    cp "$src/libdeflate.h" "$deflate/install/include/"
    cp "$src/libdeflatestatic.lib" "$deflate/install/lib/libdeflate.a"
fi

# --- the programs -----------------------------------------------------------------------
# shellcheck disable=SC2086
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON -DQV_TESTS=OFF \
    -DCMAKE_PREFIX_PATH="$freeglut/install" $zlib \
    -DPNG_LIBRARY="$libpng/install/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$libpng/install/include" \
    -DQV_WINDOWS_PREFIXES="$freeglut/install;$libpng/install;$libjpeg/install;$imagequant/install;$meshopt/install;$webp/install;$dav1d/install;$avif/install;$draco/install;$deflate/install"
cmake --build build/windows -j "$jobs"

programs="extractor/extractor.exe viewer/viewer.exe converter/converter.exe converter/converter-draco.exe"

# Every DLL a program imports must be one that Windows ships.
system_dlls="kernel32.dll msvcrt.dll user32.dll gdi32.dll advapi32.dll opengl32.dll glu32.dll
winmm.dll shell32.dll ole32.dll"
for p in $programs; do
    for dll in $("$triplet-objdump" -p "build/windows/$p" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        tr 'A-Z' 'a-z'); do
        case " $(echo $system_dlls) " in
        *" $dll "*) ;;
        *)
            echo "build-windows.sh: $p imports $dll, which Windows does not ship" >&2
            exit 1
            ;;
        esac
    done
done

# Every program carries the application icon as a group icon resource, holding the images of
# the tree's icon file: wrestool rebuilds an icon file from the resources that starts with the
# same bytes.
icon=packaging/windows/quorvane.ico
iconBytes=$(wc -c <"$icon")
for p in $programs; do
    if ! wrestool -l --type=group_icon "build/windows/$p" | grep -q 'type=group_icon'; then
        echo "build-windows.sh: $p carries no group icon" >&2
        exit 1
    fi
    if ! wrestool -x --type=group_icon "build/windows/$p" | cmp -s -n "$iconBytes" - "$icon"; then
        echo "build-windows.sh: the icon in $p is not $icon" >&2
        exit 1
    fi
done

# three.js for the gallery's 3D view, from Debian's libjs-three, with its licence: the gallery
# copies it from the folder "three" beside converter.exe, laid out as Debian installs it.
scripts/setup.sh libjs-three
copyThree() {  # copyThree FOLDER
    mkdir -p "$1/three/examples/js/loaders" "$1/three/examples/js/controls"
    cp /usr/share/javascript/three/three.min.js "$1/three/"
    cp /usr/share/javascript/three/examples/js/loaders/GLTFLoader.js "$1/three/examples/js/loaders/"
    cp /usr/share/javascript/three/examples/js/controls/OrbitControls.js \
        "$1/three/examples/js/controls/"
    sed 's/$/\r/' /usr/share/doc/libjs-three/copyright >"$1/three/copyright"
}
rm -rf build/windows/converter/three
copyThree build/windows/converter

# --- the package --------------------------------------------------------------------------
stage="$root/build/windows/package"
rm -rf "$stage"
mkdir -p "$stage" dist
for p in $programs; do
    "$triplet-strip" -o "$stage/$(basename "$p")" "build/windows/$p"
done
# The Blender add-on, carrying the converter.exe it runs when its preferences name none, and
# the Draco decoder that converter.exe starts from its own folder.
scripts/package-blender-addon.sh "$stage/quorvane-blender-addon.zip" "$stage/converter.exe" \
    "$stage/converter-draco.exe" >/dev/null
for p in converter.exe converter-draco.exe; do
    if ! unzip -p "$stage/quorvane-blender-addon.zip" "quorvane_models/$p" | cmp -s - "$stage/$p"; then
        echo "build-windows.sh: the add-on in the package does not carry its $p" >&2
        exit 1
    fi
done
# Notepad of older Windows versions shows a file with bare line feeds as one line.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
copyThree "$stage"
# The licences of what is linked into the programs, in the folder licences: each library built
# above as its Debian source package states it (debian/copyright), and zlib, the mingw-w64
# runtime and GCC's runtime libraries as their Debian packages do.
mkdir -p "$stage/licences"
for library in "$freeglut" "$libpng" "$libjpeg" "$meshopt" "$webp" "$dav1d" "$avif" "$draco" "$imagequant" "$deflate"; do
    copyright=$(find "$library/src" -mindepth 3 -maxdepth 3 -path '*/debian/copyright' 2>/dev/null | head -n 1)
    if [ -z "$copyright" ]; then
        echo "build-windows.sh: $library holds no debian/copyright of its source (remove the folder to build it again)" >&2
        exit 1
    fi
    sed 's/$/\r/' "$copyright" >"$stage/licences/$(basename "$library" -windows).txt"
done
for package in libz-mingw-w64-dev mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix-runtime; do
    sed 's/$/\r/' "/usr/share/doc/$package/copyright" >"$stage/licences/$package.txt"
done
rm -f dist/quorvane-tools-windows-x64.zip
(cd "$stage" && zip -q -X -r "$root/dist/quorvane-tools-windows-x64.zip" ./*)
# The zip unpacks to exactly what was staged.
check="$root/build/windows/package-check"
rm -rf "$check"
mkdir -p "$check"
unzip -q dist/quorvane-tools-windows-x64.zip -d "$check"
if ! diff -r "$stage" "$check" >/dev/null; then
    echo "build-windows.sh: dist/quorvane-tools-windows-x64.zip does not unpack to $stage" >&2
    exit 1
fi
rm -rf "$check"
echo "Made dist/quorvane-tools-windows-x64.zip:"
unzip -l dist/quorvane-tools-windows-x64.zip
