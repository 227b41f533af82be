# The application shell: the GTK-free part (data folder, context, assets, permissions, bridge
# logic, pickers), the GTK 3 + WebKitGTK 4.1 part, the page compiled in, and the executable.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40 gtk+-3.0>=3.24)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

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

set(shell_resources
  app.json=${CMAKE_CURRENT_SOURCE_DIR}/config/app.json
  permissions.json=${CMAKE_CURRENT_SOURCE_DIR}/config/permissions.json
  window-icon.rgba=${CMAKE_CURRENT_SOURCE_DIR}/icons/window-icon.rgba)
add_custom_command(
  OUTPUT ${shell_gen}/shell_resources.cpp
  COMMAND coffernook_embed_files resources ${shell_gen}/shell_resources.cpp ${shell_resources}
  DEPENDS coffernook_embed_files ${CMAKE_CURRENT_SOURCE_DIR}/config/app.json
          ${CMAKE_CURRENT_SOURCE_DIR}/config/permissions.json
          ${CMAKE_CURRENT_SOURCE_DIR}/icons/window-icon.rgba
  VERBATIM)

# The page of the application, in a library of its own so that the test build can link a
# second executable with the end-to-end tests' fixture page in its place.
add_library(coffernook_page STATIC ${shell_gen}/page_assets.cpp)
target_include_directories(coffernook_page PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

file(GLOB shell_sources CONFIGURE_DEPENDS ${shell_dir}/*.cpp)
add_library(coffernook_shell STATIC ${shell_sources} ${shell_gen}/shell_resources.cpp)
target_include_directories(coffernook_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(coffernook_shell PUBLIC coffernook_core coffernook_page PkgConfig::BROTLI
                      OpenSSL::Crypto nlohmann_json::nlohmann_json)

file(GLOB shell_gtk_sources CONFIGURE_DEPENDS ${shell_dir}/gtk/*.cpp)
add_library(coffernook_shell_gtk STATIC ${shell_gtk_sources})
target_link_libraries(coffernook_shell_gtk PUBLIC coffernook_shell PkgConfig::WEBKIT)
if(COFFERNOOK_WEBDRIVER)
  target_compile_definitions(coffernook_shell_gtk PRIVATE COFFERNOOK_WEBDRIVER=1)
endif()

add_executable(coffernook src/main.cpp)
target_link_libraries(coffernook PRIVATE coffernook_shell_gtk)

# `cmake --install <build> --prefix <folder>`: the executable carries everything else (page,
# configuration, icons), and the data folder and the inbox are created beside it at the first
# start, so the folder must be writable by the person who runs it; a read-only install stops
# at start with its "Failed to initialize app state" line. scripts/run installs this way into a
# per-user folder (see scripts/install-app).
install(TARGETS coffernook RUNTIME DESTINATION .)

if(COFFERNOOK_WEBDRIVER)
  # The application with the fixture page of the shell's end-to-end tests. Its page objects
  # are linked directly, so the archive holding the application's page is never consulted.
  coffernook_page_assets(${shell_gen}/fixture_page_assets.cpp
                         ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/fixture-page)
  add_library(coffernook_fixture_page OBJECT ${shell_gen}/fixture_page_assets.cpp)
  target_include_directories(coffernook_fixture_page PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_executable(coffernook_fixture src/main.cpp $<TARGET_OBJECTS:coffernook_fixture_page>)
  target_link_libraries(coffernook_fixture PRIVATE coffernook_shell_gtk)

  # The baseline of the start-up benchmark: a bare web view on the same scheme.
  add_executable(coffernook_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/bench/bare_window.cpp)
  target_link_libraries(coffernook_bare_window PRIVATE PkgConfig::WEBKIT)
endif()
