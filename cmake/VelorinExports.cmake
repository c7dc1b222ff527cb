# Gives a shared library the export list of its table (<name>.exports
# beside its CMakeLists.txt): on Linux the version script made from it at
# build time, on Windows the module-definition file.  The table is the only
# place an export is named; see library/velorin.exports.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/export-table.cmake)

function(velorin_exports target table)
  set(generator ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/export-table.cmake)
  cmake_path(NORMAL_PATH generator)
  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(arch x64)
    else()
      set(arch x86)
    endif()
    set(made ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    set(format def)
  else()
    set(arch "")
    set(made ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    set(format map)
  endif()
  add_custom_command(OUTPUT ${made}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${table} -DFORMAT=${format} -DARCH=${arch}
      -DOUTPUT=${made} -P ${generator}
    DEPENDS ${table} ${generator}
    COMMENT "Making ${target}'s export list from its table"
    VERBATIM)
  # A source of the target, so that it is made before the link; the linker
  # takes a .def source as the DLL's export list on its own.
  target_sources(${target} PRIVATE ${made})
  if(NOT WIN32)
    target_link_options(${target} PRIVATE -Wl,--version-script=${made})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${made})
  endif()
  set_property(TARGET ${target} PROPERTY VELORIN_EXPORT_TABLE ${table})
  if(WIN32)
    # The file is named as the table names the module, case included: the
    # loader and GetModuleHandle callers know it by that name.
    velorin_read_export_table(${table} t)
    cmake_path(GET t_DLL STEM LAST_ONLY stem)
    cmake_path(GET t_DLL EXTENSION LAST_ONLY extension)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX ${extension})
    # The linker's own import library knows each export by its exported
    # name only; GCC callers ask for name@bytes (stdcall on x86) and, for
    # the C++ entry, for its C name.  dlltool's, made after the link over
    # the linker's, maps those names to the exports.
    if(CMAKE_DLLTOOL)
      set(implib_def ${CMAKE_CURRENT_BINARY_DIR}/${target}-implib.def)
      add_custom_command(OUTPUT ${implib_def}
        COMMAND ${CMAKE_COMMAND} -DTABLE=${table} -DFORMAT=implib -DARCH=${arch}
          -DOUTPUT=${implib_def} -P ${generator}
        DEPENDS ${table} ${generator}
        COMMENT "Making ${target}'s import definitions from its table"
        VERBATIM)
      target_sources(${target} PRIVATE ${implib_def})
      set_source_files_properties(${implib_def} PROPERTIES HEADER_FILE_ONLY ON)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_DLLTOOL} -d ${implib_def} -l $<TARGET_LINKER_FILE:${target}>
        VERBATIM)
    endif()
    # The platform's own compiler links against <stem>.lib, made by
    # llvm-dlltool in the short import format that compiler's linker reads.
    find_program(VELORIN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15
      llvm-dlltool-14)
    if(VELORIN_LLVM_DLLTOOL)
      set(msvc_def ${CMAKE_CURRENT_BINARY_DIR}/${target}-msvc.def)
      # Every library's .lib in one folder, as in the package.
      set(msvc_lib ${PROJECT_BINARY_DIR}/lib/${stem}.lib)
      if(arch STREQUAL "x86")
        set(machine i386)
      else()
        set(machine i386:x86-64)
      endif()
      add_custom_command(OUTPUT ${msvc_def}
        COMMAND ${CMAKE_COMMAND} -DTABLE=${table} -DFORMAT=msvclib -DARCH=${arch}
          -DOUTPUT=${msvc_def} -P ${generator}
        DEPENDS ${table} ${generator}
        COMMENT "Making ${target}'s import definitions for the platform's compiler"
        VERBATIM)
      add_custom_command(OUTPUT ${msvc_lib}
        COMMAND ${VELORIN_LLVM_DLLTOOL} -m ${machine} -k -d ${msvc_def} -l ${msvc_lib}
        DEPENDS ${msvc_def}
        COMMENT "Making ${stem}.lib"
        VERBATIM)
      add_custom_target(${target}_msvc_import_library ALL DEPENDS ${msvc_lib})
      set_property(TARGET ${target} PROPERTY VELORIN_MSVC_IMPORT_LIBRARY ${msvc_lib})
    endif()
  endif()
endfunction()
