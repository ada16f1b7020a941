// The OpenGL renderer's GLSL stages, checked in the shader compiler's helper before the GL driver
// of the game's process compiles them: the driver's compiler sets no bounds of its own, and a
// few hundred bytes declaring a large array cost it gigabytes and minutes. The check reads the
// stage in the language the context's driver reads: at its own #version and profile (110 without
// one), which must be one the context offers; its conditionals decided as the driver's
// preprocessor would, with that version's __VERSION__ and the macros of the context's profile and
// extensions (none of glslang's own), and a conditional it cannot decide so refused; the driver
// then gets the text so decided. It passes the source checks' token and step budgets, glslang's
// GLSL front end, and the bounds below, counted on glslang's tree so that macros, nesting and
// structures are all seen; a function that calls itself is refused, as GLSL has it.
#pragma once

#include "platform/shaderhelper/CompilerProtocol.h"

#include <cstdint>
#include <string>

namespace glslcheck {

namespace protocol = shaderhelper::protocol;

struct GlslLimits {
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
