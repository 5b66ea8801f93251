/*
 * Opens the library at the path given by a build macro and resolves names through the Windows or
 * dlfcn calls. After a failed open the handle is null, so symbol returns null and the destructor
 * does nothing.
 */
#include "shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef KAV_SHARED_LIBRARY_PATH
#error "KAV_SHARED_LIBRARY_PATH must name the built shared library"
#endif

SharedLibrary::SharedLibrary() {
#ifdef _WIN32
    handle_ = (void*)LoadLibraryA(KAV_SHARED_LIBRARY_PATH);
    if (!handle_) error_ = "LoadLibrary failed for " KAV_SHARED_LIBRARY_PATH;
#else
    // RTLD_NOW makes unresolved references fail here, not at a later call.
    handle_ = dlopen(KAV_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
#endif
}

SharedLibrary::~SharedLibrary() {
    if (!handle_) return;
#ifdef _WIN32
    FreeLibrary((HMODULE)handle_);
#else
    dlclose(handle_);
#endif
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
#ifdef _WIN32
    return (void*)GetProcAddress((HMODULE)handle_, name);
#else
    return dlsym(handle_, name);
#endif
}
