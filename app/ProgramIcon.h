// The program's own icon, drawn by tools/icongen and embedded in the executable.
#pragma once

namespace platform {
struct IconImage;
}

const platform::IconImage& programIcon();
