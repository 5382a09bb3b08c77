#include "env/env.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::env {

#if defined(_WIN32)
void _enable_windows_hi_dpi() {
    // Looked up at run time: each function exists only from a certain Windows version on.
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    using SetAwareFn = BOOL(WINAPI*)();
    constexpr auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
    constexpr int kProcessPerMonitorDpiAware = 2;

    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
        if (auto fn = reinterpret_cast<SetContextFn>(
                GetProcAddress(user32, "SetProcessDpiAwarenessContext"))) {
            fn(kPerMonitorAwareV2);
            return;
        }
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        if (auto fn = reinterpret_cast<SetAwarenessFn>(
                GetProcAddress(shcore, "SetProcessDpiAwareness"))) {
            fn(kProcessPerMonitorDpiAware);
            return;
        }
    }
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
        if (auto fn = reinterpret_cast<SetAwareFn>(GetProcAddress(user32, "SetProcessDPIAware"))) {
            fn();
        }
    }
}
#else
void _enable_windows_hi_dpi() {}
#endif

}  // namespace orv::env
