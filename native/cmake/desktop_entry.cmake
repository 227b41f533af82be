# Run at install time (see shell.cmake): writes the desktop entry app.coffernook.desktop, which
# names the installed executable by its absolute path, and installs it with the icons into the
# hicolor theme, so that the application shows in the desktop's application grid and its window
# carries its icon in the dock and the window switcher.
#
# In: DESKTOP_ID, DESKTOP_NAME, DESKTOP_COMMENT, DESKTOP_WM_CLASS, ICON_DIR (native/icons),
#     EXE_NAME, STAGE (a build folder for the written entry), and the install step's own
#     CMAKE_INSTALL_PREFIX.
# Where they go: $COFFERNOOK_DESKTOP_DATA_DIR when set; else the person's own data folder
# (${XDG_DATA_HOME:-~/.local/share}) when the prefix is the default per-user folder inside it;
# else <prefix>/share.

if(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(user_data "$ENV{XDG_DATA_HOME}")
else()
  set(user_data "$ENV{HOME}/.local/share")
endif()
if(DEFINED ENV{COFFERNOOK_DESKTOP_DATA_DIR} AND NOT "$ENV{COFFERNOOK_DESKTOP_DATA_DIR}" STREQUAL "")
  set(data_dir "$ENV{COFFERNOOK_DESKTOP_DATA_DIR}")
elseif("${CMAKE_INSTALL_PREFIX}" STREQUAL "${user_data}/coffernook")
  set(data_dir "${user_data}")
else()
  set(data_dir "${CMAKE_INSTALL_PREFIX}/share")
endif()

# The Exec key's quoting: a path of plain characters as it is; any other in double quotes,
# with the four characters the quoting reserves escaped, and every backslash doubled once more
# for the string level of the file. A literal percent sign is written %%.
set(exe "${CMAKE_INSTALL_PREFIX}/${EXE_NAME}")
if(exe MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
  set(exec "${exe}")
else()
  string(REPLACE "\\" "\\\\\\\\" exec "${exe}")
  string(REPLACE "\"" "\\\\\"" exec "${exec}")
  string(REPLACE "`" "\\\\`" exec "${exec}")
  string(REPLACE "$" "\\\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
if(exe MATCHES "[\n\r]")
  message(FATAL_ERROR "the install prefix holds a line break; a desktop entry cannot name it")
endif()

set(entry "[Desktop Entry]
Type=Application
Name=${DESKTOP_NAME}
Comment=${DESKTOP_COMMENT}
Exec=${exec}
Icon=${DESKTOP_ID}
Terminal=false
Categories=Office;Finance;
StartupNotify=true
StartupWMClass=${DESKTOP_WM_CLASS}
")
file(WRITE "${STAGE}/${DESKTOP_ID}.desktop" "${entry}")

# file(INSTALL) puts DESTDIR in front by itself.
file(INSTALL "${STAGE}/${DESKTOP_ID}.desktop" DESTINATION "${data_dir}/applications")
foreach(size 32 128 256)
  if(size EQUAL 256)
    set(source "${ICON_DIR}/128x128@2x.png")
  else()
    set(source "${ICON_DIR}/${size}x${size}.png")
  endif()
  file(INSTALL "${source}" DESTINATION "${data_dir}/icons/hicolor/${size}x${size}/apps"
       RENAME "${DESKTOP_ID}.png")
endforeach()
