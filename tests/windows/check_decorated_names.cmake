# The decorated names of the table's C++ entries are those the platform's
# own compiler gives them: clang in its MSVC-compatible mode compiles each
# entry's declaration for 32-bit (stdcall) and 64-bit Windows, and the
# symbol it emits must be the table's.  The handle type is declared as
# STRICT declares it, a pointer to a distinct structure.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../scripts/export-table.cmake)
velorin_read_export_table("${TABLE}" t)
set(source "${WORK}/decorated_names.cpp")
file(WRITE "${source}" "struct HDC__ { int unused; };
typedef HDC__ *HDC;
void __stdcall vlrCreateMask(HDC, int, int, HDC) {}
")
set(checked 0)
foreach(name IN LISTS t_NAMES)
  if(t_${name}_MSVC32 STREQUAL "-")
    continue()
  endif()
  if(NOT name STREQUAL "vlrCreateMask")
    message(FATAL_ERROR "${name}: no declaration to compile here; add one")
  endif()
  foreach(pair "i686-pc-windows-msvc;MSVC32" "x86_64-pc-windows-msvc;MSVC64")
    list(GET pair 0 target)
    list(GET pair 1 column)
    execute_process(COMMAND ${CLANG} --target=${target} -S -o - ${source}
      OUTPUT_VARIABLE assembly RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CLANG} --target=${target} failed: ${error}")
    endif()
    string(FIND "${assembly}" "\"${t_${name}_${column}}\":" at)
    if(at EQUAL -1)
      string(REGEX MATCH "\"\\?${name}@@[^\"]*\":" found "${assembly}")
      message(FATAL_ERROR "${target}: clang names ${name} ${found}, the table ${t_${name}_${column}}")
    endif()
    message(STATUS "${target}: ${t_${name}_${column}}")
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "${TABLE} has no decorated names to check")
endif()
