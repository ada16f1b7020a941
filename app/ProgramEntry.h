// The program entry: the arguments, the data archive mounted in front of the working directory,
// the application record, then the run loop until the scripts end the program.
#pragma once

#include "core/src/Array"
#include "core/src/String"

// argv[1..], whole and byte for byte.
void collectArguments(int argc, char** argv, core::Array<core::String>& out);

// The 16-byte archive key: DELVHOLD_ARCHIVE_KEY (32 hexadecimal digits) when it is set, else the
// built-in one. Throws core::Exception for a malformed setting, without echoing it.
void getArchiveKey(unsigned char key[16]);

// Returns 0 after a normal end; every failure takes the fatal path (exit code 255).
int programMain(int argc, char** argv);
