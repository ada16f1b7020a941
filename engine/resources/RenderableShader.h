// A back end's shader set. Made by the renderer, then initialised by exactly one of the three
// operations; a null file name takes the back end's default file. Compile and link failures
// throw core::Exception.
#pragma once

namespace engine {

class RenderableShader
{
public:
    virtual ~RenderableShader() {}

    virtual void initLightPrePassRendererShader(const char* meshShader, const char* geometryShader,
                                                const char* materialShader, const char* unlitShader,
                                                const char* shadowShader) = 0;
    virtual void initNotebookRendererShader(const char* meshShader, const char* materialShader,
                                            const char* unlitShader) = 0;
    virtual void createPostProcessShader(const char* fileName) = 0;
};

} // namespace engine
