// The files a renderable shader builds its mesh programs from: each one a game names, or the
// back end's own where it names none.
#pragma once

namespace engine {

struct MeshShaderFiles
{
    const char* mesh = nullptr;
    const char* geometry = nullptr;
    const char* material = nullptr;
    const char* unlit = nullptr;
    const char* shadow = nullptr;
};

// Each of given's files, or defaults' where given has none.
inline MeshShaderFiles chooseMeshShaderFiles(const MeshShaderFiles& given, const MeshShaderFiles& defaults)
{
    auto pick = [](const char* file, const char* fallback) { return file ? file : fallback; };
    MeshShaderFiles files;
    files.mesh = pick(given.mesh, defaults.mesh);
    files.geometry = pick(given.geometry, defaults.geometry);
    files.material = pick(given.material, defaults.material);
    files.unlit = pick(given.unlit, defaults.unlit);
    files.shadow = pick(given.shadow, defaults.shadow);
    return files;
}

} // namespace engine
