// The DLL's entry point, called by the loader as processes and threads
// attach and detach.  Nothing needs setting up or tearing down: no export
// depends on set-up, and the library owns nothing between calls.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
