// The source checks' bounds over an OpenGL renderer stage's text (see GlslCheck.h), apart from
// the glslang walk: this file is built with run-time type information, which the preprocessor's
// host needs under the undefined-behaviour sanitizer and glslang's classes lack.
#pragma once

#include <string>

namespace glslcheck {

// The token and step budgets of SourceLimits over the text as a GLSL preprocessor reads it, and
// the statements, operators and brackets whose nesting the driver's parser and tree walks recurse
// on, on the game's stack. False with one "<name>(<line of the text>): error: text".
bool checkGlslBudgets(const std::string& text, const char* name, std::string& messages);

} // namespace glslcheck
