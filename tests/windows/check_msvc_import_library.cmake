# The import libraries for the platform's own compiler (Velorin.lib,
# velorin-scale.lib) as that compiler's callers use them: clang in its
# MSVC-compatible mode compiles package/msvc_caller.cpp, lld-link links it
# against them and against import libraries for the system's DLLs made
# here from small definitions (no MSVC runtime or SDK is at hand: the
# caller's entry calls only the DLLs), and the program runs beside the
# DLLs, where its exit code counts the failed checks.
#
#   cmake -DCLANG=.. -DLLD_LINK=.. -DLLVM_DLLTOOL=.. -DARCH=x86|x64 -DLIB_DIR=<.lib folder>
#         -DBIN_DIR=<DLL folder> -DWORK=<scratch folder> "-DRUN=<emulator;...>"
#         -P check_msvc_import_library.cmake
cmake_minimum_required(VERSION 3.25)
foreach(setting CLANG LLD_LINK LLVM_DLLTOOL ARCH LIB_DIR BIN_DIR WORK)
  if(NOT DEFINED ${setting})
    message(FATAL_ERROR "${setting} is not set")
  endif()
endforeach()
if(ARCH STREQUAL "x86")
  set(target i686-pc-windows-msvc)
  set(machine i386)
  set(lld_machine X86)
else()
  set(target x86_64-pc-windows-msvc)
  set(machine i386:x86-64)
  set(lld_machine X64)
endif()
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}")
  endif()
endfunction()

# The system's functions the caller imports, with their stdcall argument
# bytes (the x86 decoration; -k imports each by its plain name).
set(system_dlls "KERNEL32:ExitProcess@4"
  "USER32:GetDC@4,ReleaseDC@8"
  "GDI32:CreateCompatibleDC@4,CreateCompatibleBitmap@12,SelectObject@8,SetPixelV@16,GetPixel@12,DeleteObject@4,DeleteDC@4")
set(system_libs "")
foreach(entry IN LISTS system_dlls)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 dll)
  list(GET parts 1 functions)
  string(REPLACE "," ";" functions "${functions}")
  set(text "LIBRARY ${dll}.dll\nEXPORTS\n")
  foreach(function IN LISTS functions)
    if(NOT ARCH STREQUAL "x86")
      string(REGEX REPLACE "@[0-9]+$" "" function "${function}")
    endif()
    string(APPEND text "    ${function}\n")
  endforeach()
  string(TOLOWER "${dll}" lower)
  file(WRITE "${WORK}/${lower}.def" "${text}")
  run(${LLVM_DLLTOOL} -m ${machine} -k -d "${WORK}/${lower}.def" -l "${WORK}/${lower}.lib")
  list(APPEND system_libs "${WORK}/${lower}.lib")
endforeach()

run(${CLANG} --target=${target} -O1 -fno-exceptions -c
  "${CMAKE_CURRENT_LIST_DIR}/package/msvc_caller.cpp" -o "${WORK}/msvc_caller.obj")
set(exe "${BIN_DIR}/msvc_caller.exe")
run(${LLD_LINK} /nologo /nodefaultlib /entry:Start /subsystem:console /machine:${lld_machine}
  "${WORK}/msvc_caller.obj" "${LIB_DIR}/Velorin.lib" "${LIB_DIR}/velorin-scale.lib"
  ${system_libs} "/out:${exe}")
execute_process(COMMAND ${RUN} "${exe}" RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${exe} failed (${status}): ${out}")
endif()
message(STATUS "${exe}: linked with lld-link against the .lib files and ran")
