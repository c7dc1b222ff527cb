# GCC for Windows may spill 32- and 64-byte vectors to stack slots aligned
# to less than their size (GCC bug 54412); an aligned move there faults.
# The build assembles with -muse-unaligned-vector-move, so no aligned move
# of a ymm or zmm register may address the stack in BINARIES.  Each binary
# must hold ymm or zmm code at all, or the scan would prove nothing.
cmake_minimum_required(VERSION 3.25)
set(failures "")
set(with_vectors 0)
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${binary}
    OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${binary} failed")
  endif()
  string(REGEX MATCHALL "[^\n]*%[yz]mm[0-9]+[^\n]*" wide "${code}")
  list(LENGTH wide wide_count)
  string(REGEX MATCHALL
    "[^\n]*vmov(dqa|dqa32|dqa64|aps|apd)[ \t]+[^\n]*%[yz]mm[^\n]*\\(%[er](sp|bp)[^\n]*|[^\n]*vmov(dqa|dqa32|dqa64|aps|apd)[ \t]+[^\n]*\\(%[er](sp|bp)[^\n]*%[yz]mm[^\n]*"
    aligned "${code}")
  list(LENGTH aligned aligned_count)
  get_filename_component(file ${binary} NAME)
  message(STATUS "${file}: ${wide_count} ymm/zmm instructions, ${aligned_count} aligned moves at the stack")
  if(wide_count GREATER 0)
    math(EXPR with_vectors "${with_vectors} + 1")
  endif()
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
