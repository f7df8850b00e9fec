// What the static scenery draws with: the shader rows and named constants of static
// objects, the vertex declaration of their two kinds, and the reading of mesh vertices
// (20 bytes: position, packed texture coordinate, packed normal).
#pragma once
#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "render/geometry/frustum.h"
#include "render/mesh/mesh.h"
#include "render/mesh/vertex_declaration.h"

// Shader rows of static objects.
inline constexpr std::int32_t kStaticObjectPixelRow = 17;
inline constexpr std::int32_t kStaticObjectVertexRow = 18;
// The stage of a part's own texture.
inline constexpr std::uint32_t kStaticObjectTextureStage = 6;
// Named constants.
inline constexpr std::int32_t kConstStaticViewProjection = 12;
inline constexpr std::int32_t kConstShadowMatrix = 13;
inline constexpr std::int32_t kConstShadowAlpha = 27;
inline constexpr std::int32_t kConstDetailParameters = 30;
inline constexpr std::int32_t kConstCausticsFade = 33;
inline constexpr std::int32_t kConstCausticsColour = 34;

// Block 0 of slot 0 is empty (rigid objects: the mesh vertices on stream 1 only), block
// 1 the placed vertices on stream 0 (conforming objects).
MultiVertexDeclaration& StaticObjectVertexDeclaration();

// A packed normal: x = low / 32767, y = |high| x 2 / 32767 - 1, z from the unit length,
// negative when high is.
Vect3f UnpackNormalShort2(const std::int16_t packed[2]);
// Vertex i of a static mesh part.
Vect3f StaticMeshPosition(const SubMesh& part, std::uint32_t i);
Vect3f StaticMeshNormal(const SubMesh& part, std::uint32_t i);

// Shadows are received: render-feature bit 0 with a map to sample.
bool SceneShadowsOn();
// The pixel shaders' shadow option: 0 without shadows, 1 with self-shadowing, -1 without.
int SceneShadowMode();

// The frustum and view-projection of the pass being drawn: the device's when a pass
// redirects them (the shadow pass), else the camera's.
const Frustum& SceneFrustum();
const Mat4f& SceneViewProjection();
