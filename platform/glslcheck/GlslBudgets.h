// The source checks' bounds over an OpenGL renderer stage's text (see GlslCheck.h), apart from
// the glslang walk: this file is built with run-time type information, which the preprocessor's
// host needs under the undefined-behaviour sanitizer and glslang's classes lack.
#pragma once

#include <string>
#include <vector>

namespace glslcheck {

// The token and step budgets of SourceLimits over the text as the driver's GLSL preprocessor reads
// it at `version` with `macros` (the driver's own, each defined as 1), and the statements,
// operators and brackets whose nesting the driver's parser and tree walks recurse on, on the
// game's stack. True with the text its conditionals decided (the directives and the text they
// skip blanked, its lines kept) in decided; false with one "<name>(<line of the text>): error:
// text". A name of the driver's kind (GL_...) that no macro defines, which the driver and glslang
// might each define their own way, is refused wherever it is read.
bool checkGlslBudgets(const std::string& text, const char* name, int version, const std::vector<std::string>& macros,
                      std::string& messages, std::string& decided);

} // namespace glslcheck
