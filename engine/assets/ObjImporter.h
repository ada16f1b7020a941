// Wavefront OBJ sources: geometric vertices and triangle faces only; the normals are computed.
#pragma once

namespace engine {

class Mesh;

// The positions ("v x y z"), the triangles ("f" with three corners, each v, v/vt, v//vn or
// v/vt/vn, of which only v is used) and computed normals, in one "default" triangle segment.
// A new mesh owned by the caller. A face that names a vertex below 1 or one not yet read, or
// that has other than three corners, throws "Malformed obj file: %s, line %d: %s" with the
// reason; a file that cannot be read gives the file system's error. Numbers are read the same
// in every locale.
Mesh* readObjMesh(const char* fileName);

} // namespace engine
