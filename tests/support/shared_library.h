// Loads the built shared library at run time and looks operations up by name,
// the way an application that loads it dynamically would.
#ifndef KAV_TESTS_SHARED_LIBRARY_H
#define KAV_TESTS_SHARED_LIBRARY_H

#include <string>

class SharedLibrary {
public:
    SharedLibrary();  // opens the library built next to the tests
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    std::string error() const { return error_; }
    void* symbol(const char* name) const;

    template <class Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    void* handle_;
    std::string error_;
};

#endif
