// The product's shaders of one renderer, as a game's archive holds them.
#pragma once

#include "support/Dla2Builder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Every file of data/shaders/<renderer> ("gl" or "d3d9") as "shaders/<renderer>/<name>".
inline void addShaders(testing_support::Dla2Builder& archive, const std::string& renderer)
{
    for (const auto& entry : std::filesystem::directory_iterator(std::string(DELVHOLD_SHADER_DIR) + "/../" + renderer)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        archive.add("shaders/" + renderer + "/" + entry.path().filename().string(), text.str());
    }
}
