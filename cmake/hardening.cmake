# Hardening, in release builds wherever the compiler and linker have it: the
# tool reads hostile files for a living. A position-independent program
# (ASLR), a stack protector, libc calls that check their buffers' sizes
# (_FORTIFY_SOURCE, which needs the optimiser), and on ELF a relocation
# table made read-only once bound, all at start. On Windows: ASLR, 64-bit
# ASLR and DEP, which binutils 2.36 and later set already and older ones
# leave out. The sanitizer builds keep their own instrumentation instead.
if(KAVRO_HARDEN AND NOT KAVRO_SANITIZE AND NOT KAVRO_TSAN AND NOT KAVRO_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckCXXSourceCompiles)
  include(CheckLinkerFlag)
  set(kavro_release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # -fPIE on every file, not CMake's position-independent code, which builds
  # the static libraries with -fPIC: calls through the GOT made a scan on
  # one CPU 3% slower.
  if(NOT WIN32)
    check_cxx_compiler_flag(-fPIE kavro_has_pie)
    check_linker_flag(CXX -pie kavro_has_pie_link)
    if(kavro_has_pie AND kavro_has_pie_link)
      add_compile_options("$<${kavro_release}:-fPIE>")
      add_link_options("$<${kavro_release}:-pie>")
    endif()
  endif()
  check_cxx_compiler_flag(-fstack-protector-strong kavro_has_ssp)
  if(kavro_has_ssp)
    add_compile_options("$<${kavro_release}:-fstack-protector-strong>")
    add_link_options("$<${kavro_release}:-fstack-protector-strong>")
  endif()
  # Level 3 needs the compiler's __builtin_dynamic_object_size.
  set(kavro_fortify ${KAVRO_FORTIFY})
  if(kavro_fortify GREATER 2)
    check_cxx_source_compiles([[
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no dynamic object size
#endif
int main() {}
]] kavro_has_fortify3)
    if(NOT kavro_has_fortify3)
      message(STATUS "_FORTIFY_SOURCE=3 needs __builtin_dynamic_object_size: level 2 instead")
      set(kavro_fortify 2)
    endif()
  endif()
  # Undefined first: a compiler that sets its own level would warn of the
  # redefinition.
  add_compile_options("$<${kavro_release}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${kavro_fortify}>")
  if(WIN32)
    set(kavro_link_hardening "LINKER:--dynamicbase,--nxcompat,--high-entropy-va")
  else()
    set(kavro_link_hardening "LINKER:-z,relro,-z,now")
  endif()
  check_linker_flag(CXX "${kavro_link_hardening}" kavro_has_link_hardening)
  if(kavro_has_link_hardening)
    add_link_options("$<${kavro_release}:${kavro_link_hardening}>")
  endif()
endif()
