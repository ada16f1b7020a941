// A sound loaded from a file, shared by file name through the file-resource registry.
#pragma once

#include "core/src/FileResource"

namespace engine {

class Sample : public core::FileResource
{
public:
    // loadFromFile with the sample's own file name.
    void reload() override;
    virtual void loadFromFile(const char* file) = 0;

    // The registered sample of exactly that file name, else a new one of the current audio
    // engine loaded from the file and registered under the name. A load that throws leaves
    // nothing behind; making one without an engine throws "audio engine not initialized".
    static Sample* load(const char* file);
};

} // namespace engine
