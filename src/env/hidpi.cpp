#include "env/env.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::env {

#if defined(_WIN32)
namespace {

// GetProcAddress hands back a generic function pointer; going through void (*)() tells the
// compiler the change of type is meant.
template <class Fn>
Fn dpi_function(const DpiFunction& f) {
    HMODULE lib = LoadLibraryW(f.library);
    if (lib == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, f.name)));
}

}  // namespace

void _enable_windows_hi_dpi() {
    // Looked up at run time: each function exists only from a certain Windows version on, and the
    // first one found is called whatever it answers.
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    using SetAwareFn = BOOL(WINAPI*)();
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, which older SDK headers lack.
    const auto per_monitor_aware_v2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
    constexpr int kProcessPerMonitorDpiAware = 2;

    if (auto fn = dpi_function<SetContextFn>(DPI_FUNCTIONS[0])) {
        fn(per_monitor_aware_v2);
    } else if (auto fn = dpi_function<SetAwarenessFn>(DPI_FUNCTIONS[1])) {
        fn(kProcessPerMonitorDpiAware);
    } else if (auto fn = dpi_function<SetAwareFn>(DPI_FUNCTIONS[2])) {
        fn();
    }
}
#else
void _enable_windows_hi_dpi() {}
#endif

}  // namespace orv::env
