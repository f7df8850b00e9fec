; row 23
; A skin part that repeats its picture: the part's quad runs its texture coordinates
; beyond 1 (as many pictures as fit) while the sampler clamps, so the lookup wraps them
; itself; drawn as a pretransformed quad without a vertex shader.
;
; Out: the texel at the fraction of the coordinate, times the vertex colour.
; In: v0 the vertex colour, t0 the texture coordinate; stage 0 the part's picture.
ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
frc r0.xy, t0
texld r0, r0, s0
mul r0, r0, v0
mov oC0, r0
