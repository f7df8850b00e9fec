; row 12
; Terrain depth vertex shader: the patch in the shadow-map pass and the depth-only pass,
; the position alone (as the terrain vertex shader places it).
;
; option mode 0..2            [0] vertex mode: 0 flat, 1 height and normal, 2 world x, y,
;                                 height and normal
; const 12 c0                 the current view-projection rows (the light's in the shadow map)
; const 13 c4                 grid: (0.5, 0.5, tile x x 16, tile y x 16), modes 0 and 1
; const 14 c5                 height offset (plus the flat height in mode 0), in x
;
; Out: o1 = (0, 0, depth in the map, 1): what the shadow pixel shader stores.
vs_3_0
#include common_vs.inc
#if mode != 0
dcl_position v0
#endif
dcl_texcoord0 v2
dcl_position o0
dcl_texcoord0 o1
#include terrain_position.inc
#include transform.inc
mov o1, c251.yyyx
mov o1.z, r5.z
