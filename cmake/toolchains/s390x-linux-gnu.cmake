# A big-endian build: IBM Z (s390x) with Debian's cross compilers, linked
# statically so that qemu-s390x runs its programs without an s390x root
# (`scripts/install-deps s390x` installs both). Only the library and the
# digest programs of tests/portability are built this way (the suite's
# dependencies are not installed for s390x):
#   cmake -S . -B build-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake \
#     -DQUIRE_BUILD_TESTS=OFF -DQUIRE_BUILD_TOOLS=OFF -DQUIRE_INSTALL=OFF -DQUIRE_BUILD_DIGEST=ON
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
