; row 18
; Static object vertex shader: a piece of scenery on the terrain, rigid (its mesh placed
; by the object's matrix) or conforming (its vertices already placed on the ground), lit
; by the scene light and the point lights, with the distance fog.
;
; option shadows 0            [0] scene shadows on: drawn without the shadow map
; option specular 0           [1] a layer under the object has specular: not drawn
; option conforming 0,1       [2] 1: stream 0 holds the placed world position and the
;                                 packed world normal
; option lights -1,0..12      [3] point lights; -1 the unlit passes (position only)
; const 12 c8                 view-projection rows (c8-c11)
; shared-constants           the lighting, fog and point-light constants (README.md)
;
; Registers the static object renderer writes directly: c0.z the height offset of the
; tile under the object (x, y and c1-c4 map object space to the tile's cells for the
; terrain layers, which the sample's objects do not use: they have textures of their
; own); c5-c7 the rigid placement's columns (object space to world, offset in w).
;
; In: texcoord1 the mesh position, texcoord0 its texture coordinate (shorts, 16383.5 =
; 1), normal1 its packed normal. Out: o1 = (texture coordinate, clip depth, 1): the
; shadow-map pixel shader reads the depth; o2 = (lit colour, fog).
vs_3_0
#include common_vs.inc
#if conforming
dcl_position v0
dcl_normal v1
#endif
dcl_texcoord1 v2
dcl_texcoord0 v3
dcl_normal1 v4
dcl_position o0
dcl_texcoord0 o1
dcl_color0 o2

#if conforming
mov r0.xyz, v0
add r0.z, r0.z, c0.z
mov r0.w, c251.x
mov r1, v1
#include normal.inc
#else
mov r3.xyz, v2
mov r3.w, c251.x
dp4 r0.x, r3, c5
dp4 r0.y, r3, c6
dp4 r0.z, r3, c7
mov r0.w, c251.x
mov r1, v4
#include normal.inc
dp3 r4.x, r1, c5
dp3 r4.y, r1, c6
dp3 r4.z, r1, c7
nrm r1.xyz, r4
#endif
; The clip position through the view-projection rows c8-c11.
mul r5, r0.x, c8
mad r5, r0.y, c9, r5
mad r5, r0.z, c10, r5
add r5, r5, c11
mov o0, r5
mul o1.xy, v3.xy, c250.y
mov o1.z, r5.z
mov o1.w, c251.x
#if lights >= 0
#include light.inc
#include point_lights.inc
#include fog.inc
mov o2.xyz, r2
mov o2.w, r7.x
#else
mov o2, c251.x
#endif
