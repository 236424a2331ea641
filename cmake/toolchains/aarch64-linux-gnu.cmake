# Cross build for 64-bit ARM Linux with Debian's cross compiler, against the
# arm64 packages installed beside the native ones (multiarch: libraries
# under /usr/lib/aarch64-linux-gnu, headers under /usr/include). Built
# programs run through qemu-user: tests under ctest, and the build-time
# generators (base-point tables, fuzz seeds). scripts/install-deps installs
# the compiler, the packages and qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# pkg-config (FindOpenSSL asks it first) reads the arm64 packages' files,
# never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Programs load the arm64 C library of the multiarch packages
# (/lib/ld-linux-aarch64.so.1), the one the arm64 libraries come with. Not
# the cross toolchain's older copy (qemu-aarch64 -L /usr/aarch64-linux-gnu),
# under which the tests that start threads hung.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
