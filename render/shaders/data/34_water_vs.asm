; row 34
; Water vertex shader, shared by the water surface, the horizon haze and the water
; backdrop: world-space triangles (position; w as texcoord7, not read) placed by the
; current view-projection, with the distance fog.
;
; const 12 c0                 the current view-projection rows
; const 19 c14
; const 21 c15                fog ramp: the distance terms (the water sets no height terms)
;
; Out: o1 = (world position, fog factor), o2 = the vertex colour.
vs_3_0
#include common_vs.inc
dcl_position v0
dcl_color0 v1
dcl_position o0
dcl_texcoord0 o1
dcl_color0 o2
mov r0.xyz, v0
mov r0.w, c251.x
#include transform.inc
dp4 r7.y, r0, c14
mad_sat r7.x, r7.y, c15.x, c15.w
mov o1.xyz, r0
mov o1.w, r7.x
mov o2, v1
