; row 11
; Terrain vertex shader: one tile's patch of 33 x 33 vertices. Stream 1 (shared by all
; patches) gives every vertex its column and row (texcoord0, shorts) and its place on
; the tile's weight map (texcoord1); stream 0 the patch's own data by vertex mode.
; Computes the world position, the lit colour (scene light, point lights) and the fog.
;
; option shadows 0,1          [0] scene shadows on: the shadow map's coordinate and the
;                                 scene light's direct part passed on
; option specular 0           [1] a layer has specular: not drawn
; option mode 0..2            [2] 0 flat (no stream 0), 1 height and packed normal,
;                                 2 world x, y, height and packed normal
; option lights 0..12         [3] point lights
; const 12 c0                 view-projection rows (c0-c3)
; const 13 c4                 grid: (0.5, 0.5, tile x x 16, tile y x 16), modes 0 and 1
; const 14 c5                 height offset (plus the flat height in mode 0), in x
; shared-constants           the lighting, fog and point-light constants (README.md)
;
; Out: o1.xy column and row (the pixel shader's layer coordinates), o1.zw the weight-map
; coordinates, o2 = (lit colour, fog factor); with shadows o8 the shadow map's coordinate,
; o9.rgb the scene light's direct part of the lit colour (shadow_vs.inc).
vs_3_0
#include common_vs.inc
#if mode == 1
dcl_position v0
dcl_normal v1
#elif mode == 2
dcl_position v0
dcl_normal v1
#endif
dcl_texcoord0 v2
dcl_texcoord1 v3
dcl_position o0
dcl_texcoord0 o1
dcl_color0 o2
#if shadows
dcl_texcoord1 o8
dcl_texcoord2 o9
#endif

#include terrain_position.inc
#if mode == 0
mov r1.xyz, c251.yyx
#else
mov r1, v1
#include normal.inc
#endif
#include transform.inc
#include light.inc
#include point_lights.inc
#include fog.inc
mov o1.xy, v2.xy
mov o1.zw, v3.xxxy
mov o2.xyz, r2
mov o2.w, r7.x
#if shadows
#include shadow_vs.inc
mov o9.xyz, r9
mov o9.w, c251.y
#endif
