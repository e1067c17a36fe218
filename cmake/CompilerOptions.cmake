# Warnings and sanitizers for the project's own targets. Third-party headers come in as system
# includes through their imported targets, so -Werror only judges our code.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
# GCC 12 reports std::string copies as overlapping at -O2/-O3 (GCC bug 105329): keep the warning,
# but do not let that false positive stop an optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(project_options INTERFACE -Wno-error=restrict)
endif()
target_compile_definitions(project_options INTERFACE QT_NO_KEYWORDS)

if(TARNWHISTLE_SANITIZE)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()
if(TARNWHISTLE_TSAN)
  target_compile_options(project_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=thread)
endif()

# tarnwhistle_library(NAME SOURCES ... LIBS ...): one static library per module directory.
function(tarnwhistle_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE project_options)
endfunction()
