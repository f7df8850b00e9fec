; row 20
; Plant vertex shader: a tile's baked plants (world positions), lit by the scene light
; and the point lights, faded with their distance from the view focus, with the fog.
;
; option self 0,1             [0] self-shadowing: drawn as without
; option animated 0           [1] the sway: not in the sample, whose plants stand still
;                                 (the sway table the renderer writes to registers 2 to 65
;                                 would cover the shared lighting registers)
; option lights 0..12         [2] point lights
; const 12 c66                view-projection rows (c66-c69)
; shared-constants           the lighting, fog and point-light constants (README.md)
;
; Registers the plant renderer writes directly: c0 = (view focus, animation time), c1 =
; (-1 / (far - near), far / (far - near), the tile's height level, 0).
;
; In: position (world), texcoord0 the atlas coordinate (shorts, 32767 = 1), normal the
; rotated normal (shorts, 32767 = 1; w the sway weight), texcoord1 (phase, speed). Out:
; o1 = (atlas coordinate, fade, 1), o2 = (lit colour, fog factor).
vs_3_0
#include common_vs.inc
def c249, 0.000030518509, 0, 0, 0
dcl_position v0
dcl_texcoord0 v1
dcl_normal v2
dcl_texcoord1 v3
dcl_position o0
dcl_texcoord0 o1
dcl_color0 o2
#include plant_position.inc
mul r1.xyz, v2.xyz, c249.x
nrm r4.xyz, r1
mov r1.xyz, r4
#include light.inc
#include point_lights.inc
#include fog.inc
mul o1.xy, v1.xy, c249.x
mov o1.z, r8.x
mov o1.w, c251.x
mov o2.xyz, r2
mov o2.w, r7.x
