# Run by the install (cmake --install): writes the desktop entry with the
# installed program's absolute path in its Exec, and refreshes the prefix's
# desktop database and icon cache. Set before it: entry_source, bin_dir and
# data_dir.
if(IS_ABSOLUTE "${bin_dir}")
  set(program "${bin_dir}/vantorelle")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${bin_dir}/vantorelle")
endif()
# Inside double quotes \ " ` $ take a backslash; % is doubled as in every
# Exec value; then the value's own escaping doubles each backslash.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
file(READ "${entry_source}" entry)
string(REPLACE "\nExec=vantorelle " "\nExec=\"${quoted}\" " entry "${entry}")
if(IS_ABSOLUTE "${data_dir}")
  set(share "${data_dir}")
else()
  set(share "${CMAKE_INSTALL_PREFIX}/${data_dir}")
endif()
# Staged beside its destination under a name no desktop reads, installed
# under its own, and gone again: the build tree and the prefix keep no copy.
set(entry_staged "$ENV{DESTDIR}${share}/applications/.com.merrowfield.vantorelle.desktop.staged")
file(WRITE "${entry_staged}" "${entry}")
file(INSTALL DESTINATION "${share}/applications" TYPE FILE FILES "${entry_staged}"
     RENAME com.merrowfield.vantorelle.desktop)
file(REMOVE "${entry_staged}")

find_program(XDG_MIME xdg-mime)
if(XDG_MIME)
  execute_process(COMMAND ${XDG_MIME} default com.merrowfield.vantorelle.desktop x-scheme-handler/vantorelle
                  RESULT_VARIABLE result)
endif()

# The prefix's desktop database (which entry takes which link) and icon
# cache belong to the whole prefix, not to this install: refreshed in place
# and left out of the manifest. A staged install (DESTDIR) leaves them to
# the package's own install.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND ${UPDATE_DESKTOP_DATABASE} "${share}/applications"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(WARNING "${share}/applications: the desktop database was not refreshed: ${result} ${output}")
    endif()
  endif()
  find_program(GTK_UPDATE_ICON_CACHE gtk-update-icon-cache)
  if(GTK_UPDATE_ICON_CACHE)
    # -t: a user's hicolor folder has no index.theme of its own.
    execute_process(COMMAND ${GTK_UPDATE_ICON_CACHE} -f -t -q "${share}/icons/hicolor"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(WARNING "${share}/icons/hicolor: the icon cache was not refreshed: ${result} ${output}")
    endif()
  endif()
endif()
