// The GL driver's own build of a stage, tried in the helper before the game's driver sees it: the
// helper opens a context of its own on the same driver, compiles the stage, links it and draws one
// point with it, so that the driver's code generation (which runs at the first draw) runs here,
// where its processor time, memory and wall time are bounded. Static weights only guess at what a
// driver makes of a text; this measures it.
//
// The stage is linked as a separable program and drawn in a pipeline with a fixed partner stage:
// the driver cannot drop an output no partner reads nor fold an input a partner writes, so it
// builds all of the stage's code, as much as any program of the game's makes it build.
#pragma once

#include <string>

namespace shaderhelper {

// Past a bound the helper ends with one of these statuses, which the game words; a signal in the
// driver ends it with kDriverCrashStatus plus the signal's number.
// (beside the protocol's own, CompilerProtocol.h).
constexpr int kDriverTimeStatus = 90;   // processor time of one trial
constexpr int kDriverMemoryStatus = 91; // the helper's resident memory during a trial
constexpr int kDriverWallStatus = 92;   // wall time of one trial
constexpr int kDriverCrashStatus = 100;

// Chosen from the product's costliest stage on Mesa's software renderer with an empty shader
// cache (see the README): each a wide margin over it.
struct DriverBounds {
    int processorMilliseconds = 5000;
    int memoryMegabytes = 1024;
    int wallMilliseconds = 20000;
};

// Opens the helper's context: before the helper's walls go up. False with why; every trial then
// refuses with it.
bool openDriver(const DriverBounds& bounds, std::string& why);

// Compiles, links and draws the stage (text exactly as a driver gets it) on the calling thread.
// False with the driver's log, or why no trial ran, in messages; past a bound the helper ends.
bool drawGlsl(const std::string& text, bool fragment, std::string& messages);

} // namespace shaderhelper
