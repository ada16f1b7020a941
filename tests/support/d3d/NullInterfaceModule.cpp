// A module whose Direct3DCreate9 creates nothing: the loader must report a failed initialisation.
#include <cstdint>

extern "C" void* Direct3DCreate9(uint32_t) { return nullptr; }
