# The libraries of the Windows build, from the prefix that scripts/windows-libs fills. The targets keep
# the names that the Linux build gets from CMake's and pkg-config's own packages, so the modules link
# the same names on both systems.

set(prefix ${TAVRIN_WINDOWS_PREFIX})
if(NOT EXISTS ${prefix}/.tavrin-recipe)
  message(FATAL_ERROR "No Windows libraries in ${prefix}: run scripts/setup (or scripts/windows-libs) first")
endif()

# Windows 10 and later; wide (UTF-16) Windows functions throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# {fmt} through its own CMake package; nlohmann-json and cpp-httplib as headers.
find_package(fmt CONFIG REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${prefix}/include)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${prefix}/include)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

# libcurl (HTTP only, Schannel) through its own CMake package.
find_package(CURL CONFIG REQUIRED)

# libzip (Windows CNG for its encryption, zlib from the mingw-w64 zlib package).
find_library(TAVRIN_LIBZIP NAMES libzip.a REQUIRED)
find_library(TAVRIN_ZLIB NAMES libz.a REQUIRED)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBZIP INTERFACE ${prefix}/include)
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
target_link_libraries(PkgConfig::LIBZIP INTERFACE ${TAVRIN_LIBZIP} ${TAVRIN_ZLIB} bcrypt advapi32)

# libsodium, static: its header then declares nothing for a DLL.
find_library(TAVRIN_SODIUM NAMES libsodium.a REQUIRED)
add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
target_include_directories(PkgConfig::SODIUM INTERFACE ${prefix}/include)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
target_link_libraries(PkgConfig::SODIUM INTERFACE ${TAVRIN_SODIUM})

# Test discovery runs the test programs under Wine when CTest starts, not at every build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
