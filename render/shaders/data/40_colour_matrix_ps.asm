; row 40
; Colour grading: the screen copy through the location's colour matrix, drawn as a
; screen quad without a vertex shader.
;
; c0-c2: the matrix rows; output channel i = dot(row i, (r, g, b, 1)).
; In: t0 the quad's texture coordinate; stage 0 the screen copy.
ps_2_0
def c3, 1, 0, 0, 0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov r1, r0
mov r0.w, c3.x
dp4 r1.x, c0, r0
dp4 r1.y, c1, r0
dp4 r1.z, c2, r0
mov oC0, r1
