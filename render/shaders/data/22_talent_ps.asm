; row 22
; A talent button's icon: the talent's picture cut by the button's icon mask, greyed
; while the talent is not learned; drawn as a pretransformed quad without a vertex
; shader.
;
; option unlearned 0,1        [0] the talent's level is 0: the picture is greyed and
;                                 darkened
;
; Out: (picture's colour, picture's alpha x mask's alpha) times the vertex colour; the
; unlearned variant replaces the colour by 0.6 x grey, grey = 0.3 r + 0.59 g + 0.11 b.
; In: v0 the vertex colour, t0 the texture coordinate; stage 0 the talent's picture,
; stage 1 the mask.
ps_2_0
def c0, 0.3, 0.59, 0.11, 0.6
dcl v0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t0, s1
mul r0.w, r0.w, r1.w
#if unlearned
dp3 r2.x, r0, c0
mul r0.xyz, r2.x, c0.w
#endif
mul r0, r0, v0
mov oC0, r0
