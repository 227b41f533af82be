# The application shell: the GTK-free part (data folder, context, assets, permissions, bridge
# logic, pickers), the GTK 3 + WebKitGTK 4.1 part, the page compiled in, and the executable.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40 gtk+-3.0>=3.24)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# EGL through libepoxy (GTK's own loader of it): which OpenGL devices the machine has.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
# Xlib itself for the one hook GDK offers no way to: the end of the X server's connection.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# And the Wayland client's socket, whose end GDK turns into an immediate exit.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)

set(COFFERNOOK_PAGE_DIR "${PROJECT_SOURCE_DIR}/src" CACHE PATH
    "The page folder compiled into the executable")

set(shell_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/shell)
set(shell_gen ${CMAKE_CURRENT_BINARY_DIR}/generated/shell)
file(MAKE_DIRECTORY ${shell_gen})

# Build-time tool; runs on the build machine only.
add_executable(coffernook_embed_files ${shell_dir}/tools/embed_files.cpp)
target_link_libraries(coffernook_embed_files PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# The page compiled in: every file of a page folder, hidden ones included, compressed into
# one generated source (a new file in the folder re-runs the configure step).
function(coffernook_page_assets out dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
  add_custom_command(
    OUTPUT ${out}
    COMMAND coffernook_embed_files assets ${out} ${dir}
    DEPENDS coffernook_embed_files ${files}
    COMMENT "Compressing the page assets of ${dir}"
    VERBATIM)
endfunction()
coffernook_page_assets(${shell_gen}/page_assets.cpp ${COFFERNOOK_PAGE_DIR})

# The update feed is a build setting: the host of https://<host>/updates/latest.json and the
# Base64 of the whole Minisign public-key file (152 characters; a few less for a key whose id
# begins with zero digits, which minisign leaves out of the comment). Without a host the build
# offers no update check. Only the public key ever enters a build; the secret key stays with
# the release maintainer (see the README's release section).
set(COFFERNOOK_UPDATE_HOST "" CACHE STRING
    "Host (and optional :port) of the update feed https://<host>/updates/latest.json; empty: no updates")
set(COFFERNOOK_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the whole Minisign public-key file that signs the updates")
if(COFFERNOOK_UPDATE_HOST AND NOT COFFERNOOK_UPDATE_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "COFFERNOOK_UPDATE_HOST must be a host name, optionally with :port")
endif()
if(COFFERNOOK_UPDATE_HOST OR COFFERNOOK_UPDATE_PUBKEY)
  string(LENGTH "${COFFERNOOK_UPDATE_PUBKEY}" key_length)
  math(EXPR key_rest "${key_length} % 4")
  if(NOT COFFERNOOK_UPDATE_HOST OR key_length GREATER 152 OR key_length LESS 76 OR
     NOT key_rest EQUAL 0 OR NOT COFFERNOOK_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "an update feed needs both COFFERNOOK_UPDATE_HOST and "
                        "COFFERNOOK_UPDATE_PUBKEY (the Base64 of the public-key file, "
                        "152 characters)")
  endif()
endif()

# The configuration compiled in: config/app.json with the update settings of this build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/config/app.json)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/config/app.json app_json)
if(COFFERNOOK_UPDATE_HOST)
  string(JSON app_json SET "${app_json}" updater endpoints
         "[\"https://${COFFERNOOK_UPDATE_HOST}/updates/latest.json\"]")
else()
  string(JSON app_json SET "${app_json}" updater endpoints "[]")
endif()
string(JSON app_json SET "${app_json}" updater pubkey "\"${COFFERNOOK_UPDATE_PUBKEY}\"")
file(CONFIGURE OUTPUT ${shell_gen}/app.json CONTENT "${app_json}\n" @ONLY)

# The web process extension (web_process/guard.cpp): a module that WebKit loads into each web
# process. The executable carries its bytes as a resource and writes it into a private folder
# at start (shell/web_extension_folder.hpp), so that an install stays one file. It runs inside
# WebKit's process, whose start never loaded a sanitizer's runtime: it is built without the
# sanitizers and stripped.
pkg_check_modules(WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1>=2.40)
add_library(coffernook_web_guard MODULE ${shell_dir}/web_process/guard.cpp)
target_link_libraries(coffernook_web_guard PRIVATE PkgConfig::WEB_EXTENSION)
set_target_properties(coffernook_web_guard PROPERTIES
  COMPILE_OPTIONS "-Wall;-Wextra;-fvisibility=hidden"
  LINK_OPTIONS "-s"
  PREFIX "")

# The shell's resources, in a library of their own so that the end-to-end build can link a
# second executable with another version in its configuration. The bridge script lives beside
# the shell's sources, outside the page folder, so that it never enters the asset map.
function(coffernook_shell_resources out app_json_file)
  add_custom_command(
    OUTPUT ${out}
    COMMAND coffernook_embed_files resources ${out} app.json=${app_json_file}
            permissions.json=${CMAKE_CURRENT_SOURCE_DIR}/config/permissions.json
            window-icon.rgba=${CMAKE_CURRENT_SOURCE_DIR}/icons/window-icon.rgba
            bridge.js=${shell_dir}/bridge.js
            web-guard.so=$<TARGET_FILE:coffernook_web_guard>
    DEPENDS coffernook_embed_files ${app_json_file}
            ${CMAKE_CURRENT_SOURCE_DIR}/config/permissions.json
            ${CMAKE_CURRENT_SOURCE_DIR}/icons/window-icon.rgba ${shell_dir}/bridge.js
            coffernook_web_guard $<TARGET_FILE:coffernook_web_guard>
    VERBATIM)
endfunction()
coffernook_shell_resources(${shell_gen}/shell_resources.cpp ${shell_gen}/app.json)
add_library(coffernook_config STATIC ${shell_gen}/shell_resources.cpp)
target_include_directories(coffernook_config PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

# The page of the application, in a library of its own so that the test build can link a
# second executable with the end-to-end tests' fixture page in its place.
add_library(coffernook_page STATIC ${shell_gen}/page_assets.cpp)
target_include_directories(coffernook_page PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

# The update service (shell/update/) is GTK-free: libcurl through the bank client's HTTP
# layer, libsodium for the signatures, zlib for compressed packages. GLib and GIO (no GTK) serve
# the desktop's folders, the hand-off socket's asynchronous service and the end of the run on
# a signal.
find_package(ZLIB REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
file(GLOB shell_sources CONFIGURE_DEPENDS ${shell_dir}/*.cpp ${shell_dir}/update/*.cpp)
add_library(coffernook_shell STATIC ${shell_sources})
target_include_directories(coffernook_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(coffernook_shell PUBLIC coffernook_core coffernook_page coffernook_config
                      PkgConfig::BROTLI OpenSSL::Crypto nlohmann_json::nlohmann_json ZLIB::ZLIB
                      PkgConfig::GIO)

file(GLOB shell_gtk_sources CONFIGURE_DEPENDS ${shell_dir}/gtk/*.cpp)
add_library(coffernook_shell_gtk STATIC ${shell_gtk_sources})
target_link_libraries(coffernook_shell_gtk PUBLIC coffernook_shell PkgConfig::WEBKIT PkgConfig::EPOXY
                      PkgConfig::X11 PkgConfig::WAYLAND_CLIENT)
if(COFFERNOOK_WEBDRIVER)
  target_compile_definitions(coffernook_shell_gtk PRIVATE COFFERNOOK_WEBDRIVER=1)
endif()

# Every executable built from main.cpp turns core dumps off unless the build keeps them.
if(COFFERNOOK_KEEP_CORE_DUMPS)
  set_source_files_properties(src/main.cpp PROPERTIES COMPILE_DEFINITIONS
                              COFFERNOOK_KEEP_CORE_DUMPS=1)
endif()
add_executable(coffernook src/main.cpp)
target_link_libraries(coffernook PRIVATE coffernook_shell_gtk)

# `cmake --install <build> --prefix <folder>`: the executable carries everything else (page,
# configuration, icons), and the data folder and the inbox are created beside it at the first
# start, so the folder must be writable by the person who runs it; a read-only install stops
# at start with its "Failed to initialize app state" line. scripts/run installs this way into a
# per-user folder (see scripts/install-app).
install(TARGETS coffernook RUNTIME DESTINATION .)
# The desktop entry and the icons (see desktop_entry.cmake for where they go). The window's
# class is the identifier (the shell sets it), so the entry's StartupWMClass names it too.
string(JSON desktop_name GET "${app_json}" productName)
string(JSON desktop_comment GET "${app_json}" package description)
string(JSON desktop_id GET "${app_json}" identifier)
install(CODE "
  set(DESKTOP_ID [==[${desktop_id}]==])
  set(DESKTOP_NAME [==[${desktop_name}]==])
  set(DESKTOP_COMMENT [==[${desktop_comment}]==])
  set(DESKTOP_WM_CLASS [==[${desktop_id}]==])
  set(ICON_DIR [==[${CMAKE_CURRENT_SOURCE_DIR}/icons]==])
  set(EXE_NAME coffernook)
  set(STAGE [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  include([==[${CMAKE_CURRENT_SOURCE_DIR}/cmake/desktop_entry.cmake]==])")

if(COFFERNOOK_WEBDRIVER)
  # The application with the fixture page of the shell's end-to-end tests. Its page objects
  # are linked directly, so the archive holding the application's page is never consulted.
  coffernook_page_assets(${shell_gen}/fixture_page_assets.cpp
                         ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/fixture-page)
  add_library(coffernook_fixture_page OBJECT ${shell_gen}/fixture_page_assets.cpp)
  target_include_directories(coffernook_fixture_page PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_executable(coffernook_fixture src/main.cpp $<TARGET_OBJECTS:coffernook_fixture_page>)
  target_link_libraries(coffernook_fixture PRIVATE coffernook_shell_gtk)

  # The application as a newer release, the package the update tests install: the same
  # program with a higher version in its configuration (its objects linked directly, so the
  # archive holding the normal configuration is never consulted).
  set(COFFERNOOK_NEXT_VERSION "1.18.0" CACHE STRING "Version of the update tests' newer release")
  string(JSON next_json SET "${app_json}" version "\"${COFFERNOOK_NEXT_VERSION}\"")
  file(CONFIGURE OUTPUT ${shell_gen}/app-next.json CONTENT "${next_json}\n" @ONLY)
  coffernook_shell_resources(${shell_gen}/next_resources.cpp ${shell_gen}/app-next.json)
  add_library(coffernook_next_config OBJECT ${shell_gen}/next_resources.cpp)
  target_include_directories(coffernook_next_config PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_executable(coffernook_next src/main.cpp $<TARGET_OBJECTS:coffernook_next_config>)
  target_link_libraries(coffernook_next PRIVATE coffernook_shell_gtk)

  # The baseline of the start-up benchmark: a bare web view on the same scheme.
  add_executable(coffernook_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/bench/bare_window.cpp
                 ${shell_dir}/web_painting.cpp ${shell_dir}/gtk/web_painting_gl.cpp)
  target_include_directories(coffernook_bare_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(coffernook_bare_window PRIVATE PkgConfig::WEBKIT PkgConfig::EPOXY)

  # The data folder of the window benchmarks (a large vault and ledger), written headless.
  add_executable(coffernook_bench_world ${CMAKE_CURRENT_SOURCE_DIR}/bench/window_world.cpp)
  target_link_libraries(coffernook_bench_world PRIVATE coffernook_core)

  # The baseline of the window benchmarks' unlock: the same commands in process.
  add_executable(coffernook_bench_unlock ${CMAKE_CURRENT_SOURCE_DIR}/bench/unlock_in_process.cpp)
  target_link_libraries(coffernook_bench_unlock PRIVATE coffernook_core)
endif()
