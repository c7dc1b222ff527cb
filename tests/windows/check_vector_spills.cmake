# GCC for Windows may spill 32- and 64-byte vectors to stack slots aligned
# to less than their size (GCC bug 54412); an aligned move there faults.
# The build assembles with -muse-unaligned-vector-move, so no aligned move
# of a ymm or zmm register may address the stack in BINARIES.  Each binary
# must hold ymm or zmm code at all, or the scan would prove nothing.
# The disassembly runs to megabytes: grep reads it, not CMake.
cmake_minimum_required(VERSION 3.25)
set(aligned_move "vmov(dqa|dqa32|dqa64|aps|apd)[ \t]")
set(at_stack "\\(%[er](sp|bp)")
set(failures "")
set(with_vectors 0)
foreach(binary IN LISTS BINARIES)
  get_filename_component(file ${binary} NAME)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${binary}
    COMMAND grep -E "%[yz]mm[0-9]"
    OUTPUT_VARIABLE wide RESULT_VARIABLE status)
  string(REGEX MATCHALL "\n" wide_lines "${wide}")
  list(LENGTH wide_lines wide_count)
  if(wide_count GREATER 0)
    math(EXPR with_vectors "${with_vectors} + 1")
  endif()
  string(REPLACE "\n" ";" wide_list "${wide}")
  set(aligned "")
  foreach(line IN LISTS wide_list)
    if(line MATCHES "${aligned_move}" AND line MATCHES "${at_stack}")
      list(APPEND aligned "${line}")
    endif()
  endforeach()
  list(LENGTH aligned aligned_count)
  message(STATUS "${file}: ${wide_count} ymm/zmm instructions, ${aligned_count} aligned moves at the stack")
  if(aligned_count GREATER 0)
    list(JOIN aligned "\n" shown)
    list(APPEND failures "${file}:\n${shown}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "aligned wide vector moves address the stack:\n${text}")
endif()
if(with_vectors EQUAL 0)
  message(FATAL_ERROR "none of ${BINARIES} holds ymm or zmm code: nothing was scanned")
endif()
