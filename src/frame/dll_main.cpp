// kav.dll's attach layer. The library needs no set-up when it is loaded: its
// context record is statically initialised and the FFT table cache starts
// empty. Detaching releases nothing either; blocks the cache holds stay
// allocated until the process ends. So every notification (process or thread,
// attach or detach) is accepted and nothing else happens.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
