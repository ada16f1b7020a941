// The configuration parser over arbitrary text, and the getters over what it loads.
#include "core/src/ConfigDocument"
#include "core/src/Exception"

#include "FuzzSupport.h"


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Stays mounted until the function returns, so load finds the input under this name.
    fuzzing::InputFile input("input.cfg", data, size);
    core::ConfigDocument document;
    try {
        document.load("input.cfg");
    } catch (const core::Exception&) {
        // Refusing malformed text is a valid outcome. The getters below run outside the try, so an
        // exception from one of them ends the run.
        return 0;
    }
    document.getRoot()->getString("name", "");
    document.getRoot()->getBool("flag", false);
    core::Vec3 v = document.getRoot()->getVec3("v", core::Vec3());
    (void)v;
    return 0;
}
