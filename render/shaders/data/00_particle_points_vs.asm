; row 0
; Particles drawn as point sprites: frame-local points placed by the frame's
; view-projection, sized by distance, coloured, in the distance fog.
;
; option frames 0,1           [0] texture frames: the frame number goes on in texcoord1
; const 13 c0                 the frame matrix x view-projection rows
; const 0 c4                  point scale: viewport height x projection[1][1]
; const 19 c14                the view depth row in frame space
; const 21 c15
;
; In: position, point size (world units), colour; with frames the frame (colour1).
; Out: o1.x point size in pixels, o2 the colour (alpha times the fog), o3.x the frame.
vs_3_0
#include common_vs.inc
dcl_position v0
dcl_psize v1
dcl_color0 v2
#if frames
dcl_color1 v3
#endif
dcl_position o0
dcl_psize o1.x
dcl_color0 o2
dcl_texcoord1 o3
mov r0.xyz, v0
mov r0.w, c251.x
#include transform.inc
rcp r6.x, r5.w
mul r6.x, r6.x, v1.x
mul o1.x, r6.x, c4.x
dp4 r7.y, r0, c14
mad_sat r7.x, r7.y, c15.x, c15.w
mov r2, v2
mul r2.w, r2.w, r7.x
mov o2, r2
#if frames
mov o3, v3.x
#else
mov o3, c251.y
#endif
