#include <gtest/gtest.h>

#include <thread>

#include "shared_library.h"

namespace {

// The shared library loads as an application loads it (on Windows this runs
// kav.dll's attach layer, which must accept the process attach, and the DLL's
// imports must all resolve), and only the interface is reachable by name.
TEST(LibraryLoad, LoadsAndHidesInternalRoutines) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    for (const char* internal : {"kavReportError", "kavMalloc", "kavFree", "kavGetContext", "kavsbCopy",
                                 "_Z9kavMallocy", "_Z9kavsbCopyPKfPfi", "DllMain", "DllMain@12"}) {
        EXPECT_EQ(library.symbol(internal), nullptr) << internal;
    }
}

// Thread attach and detach notifications, and loading the library a second
// time while it is loaded, need nothing from the library.
TEST(LibraryLoad, ThreadsAndRepeatedLoadsAreHarmless) {
    SharedLibrary first;
    ASSERT_TRUE(first.loaded()) << first.error();
    std::thread worker([] {
        SharedLibrary again;
        EXPECT_TRUE(again.loaded()) << again.error();
    });
    worker.join();
    SharedLibrary second;
    EXPECT_TRUE(second.loaded()) << second.error();
}

}  // namespace
