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

# bcrypt.dll and crypt32.dll are not among the system's known DLLs: loaded when the program starts, they
# would be looked for beside the program first, where a planted copy could wait (a launcher run from
# Downloads). Every module that links them gets delay-loading import libraries of the same names instead,
# found before the system's: the DLLs are then loaded at their first call, after the program has limited
# library loading to the system folder.
find_program(TAVRIN_DLLTOOL ${triple}-dlltool REQUIRED)
find_program(TAVRIN_NM ${triple}-nm REQUIRED)
set(delay_dir ${CMAKE_BINARY_DIR}/delay-load)
file(MAKE_DIRECTORY ${delay_dir})
foreach(dll bcrypt crypt32)
  find_library(TAVRIN_SYSTEM_${dll} NAMES lib${dll}.a REQUIRED)
  execute_process(COMMAND ${TAVRIN_NM} -g --defined-only ${TAVRIN_SYSTEM_${dll}} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]* T [A-Za-z0-9_]+" functions "${symbols}")
  list(TRANSFORM functions REPLACE "^.* T " "")
  list(REMOVE_DUPLICATES functions)
  list(JOIN functions "\n" exports)
  file(WRITE ${delay_dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  execute_process(COMMAND ${TAVRIN_DLLTOOL} --input-def ${delay_dir}/${dll}.def --dllname ${dll}.dll
                          --output-delaylib ${delay_dir}/lib${dll}.a
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
add_link_options(-L${delay_dir})
