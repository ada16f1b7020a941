// The DDS reader over arbitrary bytes, served as a mounted file: the header is checked and every
// level of the chain read into a buffer of its size.
#include "core/src/Exception"
#include "engine/assets/DDSFile.h"

#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::InputFile input("input.dds", data, size);
    try {
        DDSFile file("input.dds");
        for (int level = 0; level < file.getMipMapCount(); ++level) {
            std::vector<char> buffer(static_cast<size_t>(file.getLevelSize(level)));
            file.readLevel(level, buffer.data());
        }
    } catch (const core::Exception&) {
    }
    return 0;
}
