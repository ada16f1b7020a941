// The root of the wrapper: loads the Direct3D 9 module at run time and holds its interface.
#pragma once

#include "core/src/Array"
#include "platform/Module.h"

namespace d3d9 {
class Direct3D9;
}

namespace d3d {

// One display size the adapter offers.
struct DisplaySize
{
    int width = 0;
    int height = 0;
};

class Direct3D
{
public:
    // How the module is found and opened; tests pass fixture modules and counting functions.
    struct Options
    {
        const char* library = "libdelvhold_d3d9.so";
        void* (*open)(const char* file) = platform::openModule;
        void* (*symbol)(void* handle, const char* name) = platform::moduleSymbol;
        int (*close)(void* handle) = platform::closeModule;
    };

    Direct3D() : Direct3D(Options()) {}
    explicit Direct3D(const Options& options);
    virtual ~Direct3D();

    Direct3D(const Direct3D&) = delete;
    Direct3D& operator=(const Direct3D&) = delete;

    // Appends each display size once, then sorts the whole list by width, then height.
    virtual void enumerateResolutions(core::Array<DisplaySize>& list);

    static Direct3D* getInstance() { return s_instance; }
    d3d9::Direct3D9* getD3D() const { return m_d3d; }

private:
    void unload();

    Options m_options;
    void* m_library = nullptr;
    d3d9::Direct3D9* m_d3d = nullptr;

    static Direct3D* s_instance;
};

} // namespace d3d
