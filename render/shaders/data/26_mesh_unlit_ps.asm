; row 26
; Mesh pixel shader of the unlit passes outside the shadow map (depth-only passes and
; the instance's flat colour).
;
; option diffuse 0,1          [0] stage 0 holds the diffuse map: its alpha is tested
;                                 against the reference in c1 (pixels below it are dropped)
;
; c0: the instance's unlit colour; c1: the alpha reference in all four components.
; In: v0.xy texture coordinate.
ps_3_0
dcl_texcoord0 v0
#if diffuse
dcl_2d s0
texld r0, v0, s0
add r1, r0.w, -c1
texkill r1
mul r0, r0.w, c0
mov oC0, r0
#else
mov oC0, c0
#endif
