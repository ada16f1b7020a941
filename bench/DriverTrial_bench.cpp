// The GL driver's trial of the product's costliest stages, as the shader helper runs it: compile,
// separable link and one drawn point on the helper's own context, Mesa's disk cache off as in the
// helper, each iteration's text made new so that nothing the driver kept answers it. The
// counter bound_ms is the trial's processor-time bound (DriverTrial.h) the figure sits under.
#include "platform/shaderhelper/DriverTrial.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The stage's text with its includes expanded, as the renderer hands it on.
std::string expanded(const std::string& path)
{
    std::ifstream in(path);
    std::string out, line;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    while (std::getline(in, line)) {
        if (line.rfind("#include \"", 0) == 0)
            out += expanded(folder + line.substr(10, line.size() - 11));
        else
            out += line + "\n";
    }
    return out;
}

bool opened()
{
    static const bool open = [] {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        std::string why;
        return shaderhelper::openDriver(shaderhelper::DriverBounds(), why);
    }();
    return open;
}

void BM_DriverTrial(benchmark::State& state, const char* file)
{
    if (!opened()) {
        state.SkipWithError("no GL context");
        return;
    }
    const std::string text = expanded(std::string(DELVHOLD_DATA_DIR) + "/shaders/gl/" + file);
    const bool fragment = std::string(file).find(".fsh") != std::string::npos;
    int round = 0;
    for (auto _ : state) {
        const std::string fresh = text + "// " + std::to_string(round++) + "\n";
        std::string messages;
        if (!shaderhelper::drawGlsl(fresh, fragment, messages)) {
            state.SkipWithError(messages.c_str());
            return;
        }
    }
    state.counters["bound_ms"] = shaderhelper::DriverBounds().processorMilliseconds;
}
BENCHMARK_CAPTURE(BM_DriverTrial, BlurCubeMap, "BlurCubeMap.fsh")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DriverTrial, NotebookRenderer, "NotebookRenderer.fsh")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DriverTrial, AmbientOcclusion, "AmbientOcclusion.fsh")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DriverTrial, Mesh, "Mesh.vsh")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
