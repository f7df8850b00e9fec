; row 21
; The interface's tone: a picture drawn greyed (tone 0: a disabled or locked picture) or
; dimmed towards a dark grey (a faded item slot's progress), drawn as a pretransformed
; quad without a vertex shader.
;
; c0: (t, k, 0, 0): the share t of the picture's own colour, the brightness k of the grey
; it is mixed with (1 at tone 0, 0.4 above). c1-c3: the draw's colour matrix, applied to
; the texel's (r, g, b, 1) first; channel i = dot(row i, (r, g, b, 1)).
; Out: (t x colour + (1 - t) x k x grey(colour), alpha) times the vertex colour, with
; grey = 0.3 r + 0.59 g + 0.11 b.
; In: v0 the vertex colour, t0 the texture coordinate; stage 0 the picture.
ps_2_0
def c4, 0.3, 0.59, 0.11, 1
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov r1, r0
mov r1.w, c4.w
dp4 r2.x, c1, r1
dp4 r2.y, c2, r1
dp4 r2.z, c3, r1
dp3 r3.x, r2, c4
mul r3.x, r3.x, c0.y
lrp r4.xyz, c0.x, r2, r3.x
mov r4.w, r0.w
mul r4, r4, v0
mov oC0, r4
