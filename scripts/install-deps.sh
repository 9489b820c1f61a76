#!/usr/bin/env bash
# Installs every Debian package that building and testing Lumivox needs.
# Idempotent: packages already present are left alone, and apt's lists are
# refreshed only when something is actually missing.
#
#   install-deps.sh         what building and testing need
#   install-deps.sh bench   also what the benchmarks compare against: VTK
#                           for Debian's Python and Xvfb to give it a display
#                           (make bench runs it), and VTK's and
#                           meshoptimizer's C++ libraries beside the meshing
#                           bench
#   install-deps.sh mesh-validate
#                           nothing more: the marching-cubes validators'
#                           references are part of the default list now;
#                           the group is still accepted
#   install-deps.sh conversion-bench
#                           also the conversion benchmark's Python peer:
#                           tifffile, dask and zarr with its LZ4 codec
#                           (make bench-conversion runs it)
#   install-deps.sh blender also Blender, which the FBX fixtures' scripts
#                           (tests/openfbx/blender) run headless to remake
#                           the committed fixtures; the tests only read them
#   install-deps.sh fuzz    also clang with libFuzzer and the sanitizers'
#                           runtimes (make fuzz builds the fuzz targets)
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # foundation
  liblz4-dev libxxhash-dev zlib1g-dev libglm-dev libpugixml-dev libjsoncpp-dev
  # online services: the HTTP transport and the certificates it checks
  # servers against
  libcurl4-openssl-dev ca-certificates
  # online services: BossDB cut-outs are blosc-compressed
  libblosc-dev
  # project store
  libleveldb-dev libsnappy-dev
  # data libraries: the older release's card database is read once through
  # SQLite; the tool writes the tests' databases
  libsqlite3-dev sqlite3
  # surface meshes: OBJ import
  libtinyobjloader-dev
  # the avatars: binary glTF models (tinygltf brings nlohmann JSON and stb)
  libtinygltf-dev libstb-dev nlohmann-json3-dev
  # volume sources: TIFF reading (the tools and tifffile write test fixtures)
  libtiff-dev libtiff-tools python3-tifffile
  # volume sources: PNG and JPEG stacks, JPEG 2000 inside DICOM (opj_compress
  # writes the test codestreams)
  libpng-dev libjpeg-dev libopenjp2-7-dev libopenjp2-tools
  # volume sources: HDF5 (Imaris files); h5py and the tools write and inspect
  # test fixtures as other software does
  libhdf5-dev hdf5-tools python3-h5py
  # a decimal-comma locale for the number-text tests
  locales
  # rendering: OpenGL and EGL headers and loaders; Mesa's EGL and its software
  # renderer (llvmpipe) give the GL tests an off-screen context without X
  libgl-dev libopengl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  # voices and sounds: OpenAL Soft (its null back end plays without a sound
  # card)
  libopenal-dev
  # the application's window and its input; Xvfb gives the window tests a
  # display
  libglfw3-dev xvfb xauth
  # the window's native X11 handles (glfw3native.h includes the RandR header)
  libxrandr-dev
  # the splash screen, an X11 window shown before GLFW starts
  libx11-dev
  # the profiler window: Dear ImGui (its GLFW and OpenGL 3 backends are built
  # from the sources the package ships)
  libimgui-dev
  # rendering: text (FreeType rasterises glyphs; utfcpp decodes UTF-8 checked)
  libfreetype-dev libutfcpp-dev
  # DICOM: DCMTK for JPEG-family pixel data; its tools and pydicom's sample
  # files (with numpy and Pillow to decode them) give the tests real fixtures
  libdcmtk-dev dcmtk python3-pydicom python3-numpy python3-pil
  # the generated host interface and scripting module (SWIG), and the
  # embedded-Python helpers with their numpy conversions
  swig python3.11-dev python3-numpy
  # the application's file dialogs run the desktop's file chooser; the
  # window tests answer it with xdotool
  zenity xdotool
  # VR devices: the Oculus runtime loader checks the runtime's CMS signature
  # with OpenSSL (the tests sign their fake runtime with it too)
  libssl-dev
  # voice commands: the offline speech recogniser with its US English model
  # and dictionary; espeak-ng and sox make the spoken test phrases
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us espeak-ng sox
  # video and voice-note capture: FFmpeg's libraries encode H.264/AAC MP4
  # videos and MP3 voice notes (libavcodec brings libx264 and libmp3lame);
  # the ffmpeg and ffprobe programs check the files in the tests and are
  # the encoder benchmark's peer
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  ffmpeg
  # skeleton exports: the tests compare the written graphs with networkx's
  # reading of them (skipped where it is absent)
  python3-networkx
  # image registration: ITK reads, rescales, casts and writes the series;
  # the elastix program registers them
  libinsighttoolkit5-dev elastix
  # surface meshes: STEP import (OpenCASCADE reads and triangulates the
  # solids; its CMake targets name TBB's development library); assimp's
  # tool reads OBJ files back as another program would
  libocct-data-exchange-dev libocct-modeling-data-dev libocct-foundation-dev
  libtbb-dev
  assimp-utils
  # FBX import: Debian's assimp sample models, whose mesh counts the reader's
  # tests compare with assimp's
  assimp-testmodels
  # skeleton exports: NEURON and its Python module load the exported .hoc
  # files as the simulator's users do
  neuron python3-neuron
  # surface meshes: the marching-cubes validators compare the engine's
  # surfaces with scikit-image's and VTK's of the same volumes (a check the
  # tests must make, not skip)
  python3-skimage python3-vtk9
  # network: the tests of the real ports and of a broadcast bring up the
  # loopback of a network namespace of their own with ip (unshare comes with
  # util-linux)
  iproute2
  # the transformation tool's point-set alignment: Eigen's SVD
  libeigen3-dev
)

# The render benchmark's comparison: VTK's GPU volume mapper in Python; the
# meshing bench's: VTK's discrete marching cubes, flying edges and quadric
# decimation, and meshoptimizer's simplifier.
BENCH_PACKAGES=(python3-vtk9 python3-numpy xvfb xauth libvtk9-dev libmeshoptimizer-dev)
# The conversion benchmark's peer: the pipeline a Python user would write.
CONVERSION_BENCH_PACKAGES=(python3-tifffile python3-dask python3-zarr python3-numcodecs python3-numpy)
# The libFuzzer targets (make fuzz): clang and its runtime libraries
# (libFuzzer and the sanitizers).
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# Remaking the FBX fixtures: Blender run without a display (large).
BLENDER_PACKAGES=(blender)

for group in "$@"; do
  case "$group" in
    bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    conversion-bench) PACKAGES+=("${CONVERSION_BENCH_PACKAGES[@]}") ;;
    mesh-validate) ;; # its packages are in the default list
    fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    blender) PACKAGES+=("${BLENDER_PACKAGES[@]}") ;;
    *) echo "install-deps.sh: unknown group '$group' (known: bench, conversion-bench, mesh-validate, fuzz, blender)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Number texts must read and write the same under a decimal-comma locale; the
# tests check that with de_DE.UTF-8.
if ! grep -qix 'de_DE\.utf-\?8' <<<"$(locale -a 2>/dev/null)"; then
  echo "Generating the de_DE.UTF-8 locale"
  $SUDO sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen
  $SUDO locale-gen
fi
