; row 14
; Plant pixel shader: the atlas times the lit colour into the fog; the atlas's alpha
; faded with the distance from the view focus (for the alpha test and blending of
; transparent plants).
;
; option shadow -1,0,1        [0] scene shadow mode: drawn without the shadow map
; const 23 c23                the fog colour
;
; In: v0 = (atlas coordinate, fade, 1), v1 = (lit colour, fog factor); stage 0 the atlas.
ps_3_0
dcl_texcoord0 v0
dcl_color0 v1
dcl_2d s0
texld r0, v0, s0
mul r0.xyz, r0, v1
lrp r0.xyz, v1.w, r0, c23
mul r0.w, r0.w, v0.z
mov oC0, r0
