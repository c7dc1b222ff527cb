// Halvisto.exe: the program's one window on the platform's own window API.
#include "app_error.h"
#include "asking.h"
#include "form_main.h"
#include "state_report.h"

#include <commctrl.h>
#include <objbase.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    // The manifest asks for version 6 of the common controls; this loads
    // them, so buttons and edits take the system's visual style.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The picture loader (the Windows Imaging Component) is a COM server.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 0;
    try {
        velorin::app::win32::FormMain form(instance, show);
        code = form.Run();
    } catch (const velorin::app::AppError &error) {
        // The load step handles no error of its own: the program ends with
        // the error's message.
        velorin::app::win32::ShowMessage(nullptr, velorin::app::win32::Wide(error.Message()));
        code = 1;
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return code;
}
