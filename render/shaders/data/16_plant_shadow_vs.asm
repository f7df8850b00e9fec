; row 16
; Plant shadow vertex shader: the shadow part of a tile's baked plants in the shadow-map
; pass, placed as the plant vertex shader places them.
;
; option transparent 0,1      [0] the atlas cuts the shapes out: its coordinate is passed
; const 12 c66                the light's view-projection rows (c66-c69)
;
; Registers the plant renderer writes directly: c0 (view focus), c1 (fade ramp and the
; tile's height level), as for row 20.
;
; Out: o1 = (atlas coordinate, depth in the map, 1): what the shadow pixel shader reads.
vs_3_0
#include common_vs.inc
def c249, 0.000030518509, 0, 0, 0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1
#include plant_position.inc
#if transparent
mul o1.xy, v1.xy, c249.x
#else
mov o1.xy, c251.y
#endif
mov o1.z, r5.z
mov o1.w, c251.x
