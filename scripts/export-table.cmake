# Makes what the linker and the packages need from a library's export table
# (library/velorin.exports explains its format):
#
#   cmake -DTABLE=<file.exports> -DFORMAT=<format> -DOUTPUT=<file> -P scripts/export-table.cmake
#
#   FORMAT=map      the GNU ld version script: exactly the table's names
#                   under its node, everything else local
#   FORMAT=list     the names the Linux dynamic symbol table must hold, one
#                   a line (what the export tests compare against)
#   FORMAT=symbols  the Debian symbols file; -DDEV_PACKAGE=<package> names
#                   the development package for Build-Depends-Package.
#                   With -DOUTPUT_DIR=<folder> in place of OUTPUT it is
#                   written there as <package>.symbols, the package name
#                   following from the SONAME as Debian names it
#   FORMAT=def      the Windows module-definition file; -DARCH=x86 or x64
#   FORMAT=implib   the definition dlltool makes the MinGW import library
#                   from; -DARCH=x86 or x64
#   FORMAT=msvclib  the definition llvm-dlltool makes the import library
#                   for the platform's own compiler (.lib) from; -DARCH
#
# Written in CMake so that a build with nothing but a compiler and CMake
# can make its own version scripts.  Included rather than run, it only
# defines the functions below (the export tests read the table through
# them).
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)

# Reads TABLE into variables of the caller named PREFIX_...: SONAME, NODE,
# DLL, CONVENTION; NAMES, the entries in table order; and for each entry
# PREFIX_<name>_ELF, _SINCE, _ORDINAL, _BYTES, _MSVC32, _MSVC64 ("-" where
# the table has none).  Stops at the first line that does not fit.
function(velorin_read_export_table table prefix)
  file(STRINGS "${table}" lines)
  set(names "")
  set(ordinals "")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    set(where "${table}:${line_number}")
    if(line MATCHES "^([a-z]+)[ \t]*=[ \t]*([^ \t]+)$")
      set(key "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      if(NOT key MATCHES "^(soname|node|dll|convention)$")
        message(FATAL_ERROR "${where}: unknown setting '${key}'")
      endif()
      string(TOUPPER "${key}" key)
      set(setting_${key} "${value}")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 7)
      message(FATAL_ERROR "${where}: an export has 7 columns, this line ${count}")
    endif()
    list(GET fields 0 name)
    if(name IN_LIST names)
      message(FATAL_ERROR "${where}: ${name} is listed twice")
    endif()
    list(APPEND names "${name}")
    list(GET fields 1 elf)
    if(elf STREQUAL "=")
      set(elf "${name}")
    endif()
    list(GET fields 2 since)
    list(GET fields 3 ordinal)
    list(GET fields 4 bytes)
    list(GET fields 5 msvc32)
    list(GET fields 6 msvc64)
    if(NOT since MATCHES "^[0-9]+(\\.[0-9]+)*$")
      message(FATAL_ERROR "${where}: '${since}' is not a version")
    endif()
    if(NOT ordinal STREQUAL "-")
      if(NOT ordinal MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "${where}: the ordinal '${ordinal}' is not a number from 1")
      endif()
      if(ordinal IN_LIST ordinals)
        message(FATAL_ERROR "${where}: ordinal ${ordinal} is taken twice")
      endif()
      list(APPEND ordinals "${ordinal}")
    endif()
    if(NOT bytes MATCHES "^(-|[0-9]+)$")
      message(FATAL_ERROR "${where}: the argument bytes '${bytes}' are not a number")
    endif()
    if((msvc32 STREQUAL "-" AND NOT msvc64 STREQUAL "-")
       OR (msvc64 STREQUAL "-" AND NOT msvc32 STREQUAL "-"))
      message(FATAL_ERROR "${where}: a C++ entry needs its decorated names for both widths")
    endif()
    foreach(field elf since ordinal bytes msvc32 msvc64)
      string(TOUPPER "${field}" key)
      set(${prefix}_${name}_${key} "${${field}}" PARENT_SCOPE)
    endforeach()
  endforeach()

  foreach(key SONAME NODE DLL CONVENTION)
    if(NOT DEFINED setting_${key})
      message(FATAL_ERROR "${table}: no setting '${key}'")
    endif()
    set(${prefix}_${key} "${setting_${key}}" PARENT_SCOPE)
  endforeach()
  if(NOT setting_CONVENTION MATCHES "^(stdcall|cdecl)$")
    message(FATAL_ERROR "${table}: the convention is stdcall or cdecl, not '${setting_CONVENTION}'")
  endif()
  if(NOT names)
    message(FATAL_ERROR "${table}: no exports")
  endif()
  # A stdcall entry's Windows name carries its argument bytes; ordinals are
  # all or none, so that the export table is numbered throughout.
  list(LENGTH ordinals numbered)
  list(LENGTH names total)
  if(NOT numbered EQUAL 0 AND NOT numbered EQUAL total)
    message(FATAL_ERROR "${table}: ${numbered} of ${total} exports have ordinals; all or none")
  endif()
  if(setting_CONVENTION STREQUAL "stdcall")
    foreach(name IN LISTS names)
      if(${prefix}_${name}_BYTES STREQUAL "-")
        message(FATAL_ERROR "${table}: ${name} has no argument bytes, which stdcall needs")
      endif()
    endforeach()
  endif()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

# The names the Linux dynamic symbol table must hold, in table order.
function(velorin_export_elf_names table out)
  velorin_read_export_table("${table}" t)
  set(result "")
  foreach(name IN LISTS t_NAMES)
    list(APPEND result "${t_${name}_ELF}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The file a table's output says it came from, relative to the sources.
function(velorin_export_origin table out)
  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  file(RELATIVE_PATH origin "${root}" "${table}")
  set(${out} "${origin}" PARENT_SCOPE)
endfunction()

function(velorin_export_map table out)
  velorin_read_export_table("${table}" t)
  velorin_export_origin("${table}" origin)
  set(text "/* Made from ${origin} by scripts/export-table.cmake; edit that table. */\n")
  string(APPEND text "${t_NODE} {\n  global:\n")
  foreach(name IN LISTS t_NAMES)
    string(APPEND text "    ${t_${name}_ELF};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Debian names a library's package after its SONAME: libfoo.so.1 is
# libfoo1, and libfoo2.so.1 is libfoo2-1.
function(velorin_export_debian_package soname out)
  if(NOT soname MATCHES "^(.+)\\.so\\.([0-9]+)$")
    message(FATAL_ERROR "the SONAME ${soname} does not end in .so.<number>")
  endif()
  set(base "${CMAKE_MATCH_1}")
  set(major "${CMAKE_MATCH_2}")
  if(base MATCHES "[0-9]$")
    set(${out} "${base}-${major}" PARENT_SCOPE)
  else()
    set(${out} "${base}${major}" PARENT_SCOPE)
  endif()
endfunction()

# The symbols file lists each export as name@NODE with the version it first
# appeared in, and the node itself as NODE@NODE from the earliest of them,
# sorted as dpkg-gensymbols writes them.
function(velorin_export_symbols table dev_package out)
  velorin_read_export_table("${table}" t)
  velorin_export_debian_package("${t_SONAME}" package)
  set(entries "")
  set(earliest "")
  foreach(name IN LISTS t_NAMES)
    list(APPEND entries " ${t_${name}_ELF}@${t_NODE} ${t_${name}_SINCE}")
    if(earliest STREQUAL "" OR t_${name}_SINCE VERSION_LESS earliest)
      set(earliest "${t_${name}_SINCE}")
    endif()
  endforeach()
  list(APPEND entries " ${t_NODE}@${t_NODE} ${earliest}")
  list(SORT entries COMPARE STRING)
  set(text "${t_SONAME} ${package} #MINVER#\n")
  if(NOT dev_package STREQUAL "")
    string(APPEND text "* Build-Depends-Package: ${dev_package}\n")
  endif()
  foreach(entry IN LISTS entries)
    string(APPEND text "${entry}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# An entry's two Windows names for ARCH x86 or x64, set in the caller's
# scope (which has read the table under the prefix t): `internal`, what
# MinGW knows the C-linkage entry as (name@bytes for stdcall on x86, else
# name), and `exported`, its name in the DLL's export table (the MSVC
# decorated name of a C++ entry, else name).
macro(velorin_export_windows_names name arch)
  set(internal "${name}")
  if("${arch}" STREQUAL "x86" AND t_CONVENTION STREQUAL "stdcall")
    set(internal "${name}@${t_${name}_BYTES}")
  endif()
  if("${arch}" STREQUAL "x86")
    set(exported "${t_${name}_MSVC32}")
  else()
    set(exported "${t_${name}_MSVC64}")
  endif()
  if(exported STREQUAL "-")
    set(exported "${name}")
  endif()
endmacro()

# The module-definition file for ARCH x86 or x64.  Each export leaves the
# DLL under its Windows name: a C entry undecorated, a C++ entry under its
# MSVC decorated name (quoted: '?' and '@' are not name characters there).
# Inside, the Windows build gives every entry C linkage, so MinGW knows a
# stdcall entry on x86 as name@bytes; the NAME=internal alias binds the
# export to it.  On x64 there is one convention and no decoration.
function(velorin_export_def table arch out)
  velorin_read_export_table("${table}" t)
  if(t_DLL STREQUAL "-")
    message(FATAL_ERROR "${table}: the library is not built on Windows (dll = -)")
  endif()
  if(NOT arch MATCHES "^(x86|x64)$")
    message(FATAL_ERROR "ARCH is x86 or x64, not '${arch}'")
  endif()
  velorin_export_origin("${table}" origin)
  # Lines in the order of their ordinals when there are ordinals (all or
  # none have one), else in table order.
  set(lines "")
  set(numbered FALSE)
  foreach(name IN LISTS t_NAMES)
    velorin_export_windows_names(${name} ${arch})
    if(NOT exported STREQUAL name)
      set(exported "\"${exported}\"")
    endif()
    if(exported STREQUAL internal)
      set(line "    ${exported}")
    else()
      set(line "    ${exported}=${internal}")
    endif()
    if(NOT t_${name}_ORDINAL STREQUAL "-")
      set(line "${t_${name}_ORDINAL}|${line} @${t_${name}_ORDINAL}")
      set(numbered TRUE)
    endif()
    list(APPEND lines "${line}")
  endforeach()
  if(numbered)
    list(SORT lines COMPARE NATURAL)
  endif()
  set(text "; Made from ${origin} by scripts/export-table.cmake; edit that table.\n")
  string(APPEND text "LIBRARY ${t_DLL}\nEXPORTS\n")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9]+[|]" "" line "${line}")
    string(APPEND text "${line}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The definitions import libraries are made from, for `compiler` gnu or
# msvc.  Each entry is listed under the symbol that compiler's callers ask
# for, and imported from the DLL under its Windows name, so that callers
# bind to the exports as they are, decorated or plain.
#  - gnu (dlltool, the MinGW import library): MinGW callers ask for the C
#    name, name@bytes for stdcall on x86; the "==" import name gives the
#    export's.
#  - msvc (llvm-dlltool, the platform's own compiler's .lib): its callers
#    ask for a C++ entry by its decorated name (quoted), a stdcall entry on
#    x86 as name@bytes, others as name.  Run with -k ("kill at") on x86,
#    llvm-dlltool imports name@bytes by its plain name and the decorated
#    C++ name as it is (its "==" would make an alias instead).
function(velorin_export_import_def table arch compiler out)
  velorin_read_export_table("${table}" t)
  velorin_export_origin("${table}" origin)
  set(text "; Made from ${origin} by scripts/export-table.cmake; edit that table.\n")
  string(APPEND text "LIBRARY ${t_DLL}\nEXPORTS\n")
  foreach(name IN LISTS t_NAMES)
    velorin_export_windows_names(${name} ${arch})
    set(line "    ${internal}")
    if(compiler STREQUAL "msvc" AND NOT exported STREQUAL name)
      set(line "    \"${exported}\"")
    endif()
    if(NOT t_${name}_ORDINAL STREQUAL "-")
      string(APPEND line " @${t_${name}_ORDINAL}")
    endif()
    if(compiler STREQUAL "gnu")
      string(APPEND line " == \"${exported}\"")
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# ---- Run as a script -------------------------------------------------
if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
if(NOT DEFINED TABLE OR NOT DEFINED FORMAT)
  message(FATAL_ERROR "usage: cmake -DTABLE=<file> -DFORMAT=map|list|symbols|def|implib|msvclib -DOUTPUT=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
get_filename_component(TABLE "${TABLE}" ABSOLUTE)
if(FORMAT STREQUAL "map")
  velorin_export_map("${TABLE}" text)
elseif(FORMAT STREQUAL "list")
  velorin_export_elf_names("${TABLE}" names)
  list(JOIN names "\n" text)
  string(APPEND text "\n")
elseif(FORMAT STREQUAL "symbols")
  if(NOT DEFINED DEV_PACKAGE)
    set(DEV_PACKAGE "")
  endif()
  velorin_export_symbols("${TABLE}" "${DEV_PACKAGE}" text)
  if(DEFINED OUTPUT_DIR AND NOT DEFINED OUTPUT)
    velorin_read_export_table("${TABLE}" t)
    velorin_export_debian_package("${t_SONAME}" package)
    set(OUTPUT "${OUTPUT_DIR}/${package}.symbols")
  endif()
elseif(FORMAT STREQUAL "def")
  if(NOT DEFINED ARCH)
    message(FATAL_ERROR "FORMAT=def needs -DARCH=x86 or -DARCH=x64")
  endif()
  velorin_export_def("${TABLE}" "${ARCH}" text)
elseif(FORMAT STREQUAL "implib")
  if(NOT DEFINED ARCH)
    message(FATAL_ERROR "FORMAT=implib needs -DARCH=x86 or -DARCH=x64")
  endif()
  velorin_export_import_def("${TABLE}" "${ARCH}" gnu text)
elseif(FORMAT STREQUAL "msvclib")
  if(NOT DEFINED ARCH)
    message(FATAL_ERROR "FORMAT=msvclib needs -DARCH=x86 or -DARCH=x64")
  endif()
  velorin_export_import_def("${TABLE}" "${ARCH}" msvc text)
else()
  message(FATAL_ERROR "unknown FORMAT '${FORMAT}': map, list, symbols, def, implib or msvclib")
endif()
if(NOT DEFINED OUTPUT)
  message(FATAL_ERROR "no OUTPUT (or, for symbols, OUTPUT_DIR) to write to")
endif()
# Written only when it changes, so that an unchanged table relinks nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
