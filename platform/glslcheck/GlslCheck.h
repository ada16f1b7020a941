// The OpenGL renderer's GLSL stages, checked in the shader compiler's helper before the GL driver
// of the game's process compiles them: the driver's compiler sets no bounds of its own, and a
// few hundred bytes declaring a large array cost it gigabytes and minutes. The text is the one
// the driver will get; it passes the source checks' token and step budgets, glslang's GLSL
// front end at the renderer's version (150, core), and the bounds below, counted on glslang's
// tree so that macros, nesting and structures are all seen.
#pragma once

#include "platform/shaderhelper/CompilerProtocol.h"

#include <cstdint>
#include <string>

namespace glslcheck {

namespace protocol = shaderhelper::protocol;

struct GlslLimits {
    static const int kVersion = 150; // the renderer's GLSL, an OpenGL 3.2 core context's
    // Components (a float, an int, one of a vector or a matrix) of every variable, parameter and
    // value of one stage together: arrays and structures of any kind, uniforms included. The
    // product's largest stage declares under a thousand.
    static const uint64_t kStorage = 65536;
    // Operations (nodes of glslang's tree) of the stage, and of main with every function it
    // calls inlined, as the driver compiles it; the product's largest stage has about 300.
    // llvmpipe takes about 0.35 s over a stage of 15,500.
    static const uint64_t kCode = 16384;
};

// True when the stage passes, with the text the driver is to compile in text; otherwise false
// with its errors, "file(line): error: text", the file named through the message's files.
bool checkGlsl(const protocol::CheckGlslMessage& stage, std::string& messages, std::string& text);

} // namespace glslcheck
