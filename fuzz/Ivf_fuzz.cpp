// The IVF reader and the VP8 decoder over arbitrary bytes, served as a mounted file: every frame
// is read and decoded, and each picture copied into staging of the header's plane sizes, as the
// video players do.
#include "core/src/Exception"
#include "engine/assets/IvfFile.h"
#include "engine/assets/Vp8Decoder.h"

#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::InputFile input("input.ivf", data, size);
    try {
        engine::IvfFile file("input.ivf");
        engine::Vp8Decoder decoder;
        const int width = file.getWidth(), height = file.getHeight();
        const int chromaWidth = engine::chromaSide(width), chromaHeight = engine::chromaSide(height);
        std::vector<uint8_t> luma(size_t(width) * size_t(height));
        std::vector<uint8_t> chroma(size_t(chromaWidth) * size_t(chromaHeight));
        core::Array<uint8_t> buffer;
        while (!file.isAtEnd()) {
            decoder.decode(buffer.data(), file.readFrame(buffer));
            engine::VideoPicture picture;
            if (decoder.takePictures(picture) == 0)
                continue;
            file.notePictureSize(picture.planes[0].width, picture.planes[0].height);
            int w, h;
            engine::copyPlaneClamped(picture.planes[0], width, height, luma.data(), w, h);
            engine::copyPlaneClamped(picture.planes[1], chromaWidth, chromaHeight, chroma.data(), w, h);
            engine::copyPlaneClamped(picture.planes[2], chromaWidth, chromaHeight, chroma.data(), w, h);
        }
    } catch (const core::Exception&) {
    }
    return 0;
}
