# What differs from one platform to the next: the Windows manifest, the C++
# runtime linked in, and how the tests run a program built here (through a
# cross build's emulator, and under Wine with Wine readied first).

# The manifest that makes names and texts UTF-8 on Windows; its version
# has four parts.
set(kavro_version4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
configure_file(${PROJECT_SOURCE_DIR}/cli/kavro.manifest.in ${PROJECT_BINARY_DIR}/kavro.manifest @ONLY)
if(WIN32)
  enable_language(RC)
endif()

# Gives the program target the manifest, on Windows. A source's properties
# hold in one folder alone, hence set where the target is.
function(kavro_add_manifest target)
  if(WIN32)
    set(rc ${PROJECT_SOURCE_DIR}/cli/kavro.rc)
    set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/kavro.manifest)
    target_sources(${target} PRIVATE ${rc})
  endif()
endfunction()

# Links the C++ runtime into the program target: the tool uses little of it
# (its threads), and mapping the whole shared library would add over a MiB
# to every run's resident memory. Sanitizer builds keep the shared one they
# expect.
function(kavro_static_runtime target)
  if(NOT KAVRO_SANITIZE AND NOT KAVRO_TSAN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
     AND NOT APPLE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# Writes kavro_emulator.h into the build folder: the command that runs a
# program built here, through the emulator that runs the tests.
function(kavro_write_emulator_header)
  set(argv "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND argv "\"${word}\", ")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/kavro_emulator.h CONTENT
       "// Generated: the command that runs a program built here.
#pragma once
static const char* const emulator_argv[] = {${argv}nullptr};
")
endfunction()

# Windows tests under Wine: ctest readies Wine before it lists the tests of
# this folder (cmake/wine-start.cmake.in) and stops its server after the
# last one, so that `ctest` alone works on an account that has never run
# Wine. Sets the variable named by out to the properties that a test needs
# for that, empty where the tests do not run under Wine.
function(kavro_wine_tests out)
  set(${out} "" PARENT_SCOPE)
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine"))
    return()
  endif()
  find_program(KAVRO_WINE wine REQUIRED)
  find_program(KAVRO_WINESERVER wineserver REQUIRED)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-start.cmake.in ${PROJECT_BINARY_DIR}/wine-start.cmake
                 @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/wine-start.cmake)
  add_test(NAME wine_stop COMMAND ${KAVRO_WINESERVER} -k)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP kavro_wine)
  set(${out} FIXTURES_REQUIRED kavro_wine PARENT_SCOPE)
endfunction()
