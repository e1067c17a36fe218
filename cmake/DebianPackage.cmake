# `cpack -G DEB` in a build tree makes the Debian package. Library dependencies come from
# dpkg-shlibdeps; the commands the program runs come from the runtime list in
# scripts/install-deps, so that one list serves both a source checkout and the package.
set(CPACK_PACKAGE_NAME tarnwhistle)
set(CPACK_PACKAGE_VENDOR "Tarnwhistle developers")
set(CPACK_PACKAGE_CONTACT "Tarnwhistle developers <tarnwhistle@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ask a local AI model about what is on your screen")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwhistle captures the whole screen or a dragged area, opens an image, or\n\
takes a typed question, and sends it to a model in a local Ollama server: the\n\
picture to a vision model, or the text Tesseract recognises in it to a text\n\
model. The answer is shown as formatted Markdown. It works on X11 desktops and,\n\
through the desktop's screenshot portal, on Wayland desktops.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

file(READ ${PROJECT_SOURCE_DIR}/scripts/install-deps install_deps)
string(REGEX MATCH "runtime_packages=\\(([^)]*)\\)" runtime_list "${install_deps}")
string(REGEX REPLACE "[ \t\r\n]+" ";" runtime_list "${CMAKE_MATCH_1}")
set(package_depends)
foreach(package IN LISTS runtime_list)
  if(package STREQUAL "")
    continue()
  endif()
  # Essential packages are always there; Debian forbids naming them without a version.
  execute_process(COMMAND dpkg-query -W -f=\${Essential} ${package}
                  OUTPUT_VARIABLE essential ERROR_QUIET RESULT_VARIABLE unknown)
  if(NOT essential STREQUAL "yes")
    # libcurl is opened at run time, so no shared-library dependency carries its version: the
    # cancellable transfer needs curl_multi_wakeup (7.68).
    if(package STREQUAL "libcurl4")
      set(package "libcurl4 (>= 7.68.0)")
    endif()
    list(APPEND package_depends "${package}")
  endif()
endforeach()
list(JOIN package_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Wayland captures go through the desktop's screenshot portal; an X11 desktop needs none, and each
# Wayland desktop brings its own backend.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-desktop-portal")

include(CPack)
