; row 4
; Mesh pixel shader of the lit passes: the diffuse map times the lit colour, plus the
; emissive colour, into the fog.
;
; option shadow 0,1           [0] receives the shadow map (self-shadowing): the direct light
;                                 taken back where the map on sampler 15 occludes
;                                 (shadow_ps.inc)
; option normalmap 0          [1] normal map: not drawn
; option model 0              [2] lighting model: all drawn as model 0
; option mask 0               [3] mask mode: the diffuse map's alpha only
; option env 0                [4] environment map: not drawn
; option tint 0               [5] tint: not drawn
; option water 0              [6] water mode: drawn as above water
; option screen 0             [7] refraction through the screen copy: not drawn
; const 29 c29                (emissive colour, 1)
; const 23 c23                the fog colour
;
; In: v0.xy texture coordinate, v1 = (lit colour, fog), v2.x opacity; stage 0 the
; diffuse map; receiving shadows, v8 the shadow map's coordinate, v9.rgb the direct light.
ps_3_0
dcl_texcoord0 v0
dcl_color0 v1
dcl_color1 v2
dcl_2d s0
#if shadow
dcl_texcoord1 v8
dcl_texcoord2 v9
dcl_2d s15
#endif
texld r0, v0, s0
#if shadow
#include shadow_ps.inc
mad r0.xyz, r0, r8, c29
#else
mad r0.xyz, r0, v1, c29
#endif
lrp r0.xyz, v1.w, r0, c23
mul r0.w, r0.w, v2.x
mov oC0, r0
