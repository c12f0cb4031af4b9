# Fails when a built Windows program imports a DLL that Windows itself does not ship: the build
# is static, so such an import means a library was linked through its import library and the
# program would not start on a machine without that DLL.
#   cmake -DKV_OBJDUMP=<objdump> -DKV_PROGRAMS=<file listing the .exe files> -P windows_imports.cmake
cmake_minimum_required(VERSION 3.25)

# The system's DLLs the programs use, and those of the Windows parts on their way (WinHTTP,
# OLE Automation's strings for COM); names in upper case.
set(kv_system_dlls
  ADVAPI32.DLL DWMAPI.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL MSWSOCK.DLL OLE32.DLL OLEAUT32.DLL
  IPHLPAPI.DLL SHELL32.DLL SHLWAPI.DLL USER32.DLL VERSION.DLL WINHTTP.DLL WINSPOOL.DRV WS2_32.DLL)

file(STRINGS ${KV_PROGRAMS} programs)
set(problems)
foreach(program IN LISTS programs)
  if(NOT EXISTS ${program})
    list(APPEND problems "${program}: not built")
    continue()
  endif()
  execute_process(COMMAND ${KV_OBJDUMP} -p ${program} OUTPUT_VARIABLE headers
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND problems "${program}: ${KV_OBJDUMP} failed")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOUPPER "${dll}" dll)
    # The C runtime's API sets are part of Windows 10.
    if(NOT dll IN_LIST kv_system_dlls AND NOT dll MATCHES "^API-MS-WIN-")
      list(APPEND problems "${program}: imports ${dll}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Programs that need a DLL Windows does not have:\n  ${text}")
endif()
list(LENGTH programs count)
message(STATUS "${count} programs import only the system's DLLs")
