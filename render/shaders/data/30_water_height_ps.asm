; row 30
; Water height pass: the eight noise layers (stages 0 to 7, each already weighted and
; moving) summed into the height target, drawn as a screen quad without a vertex shader.
;
; In: t0 the quad's texture coordinate. Out: the height in every component (0 to 1).
ps_2_0
def c0, 0.125, 0, 0, 1
dcl t0.xy
#for i in range(8)
dcl_2d s{i}
#endfor
texld r0, t0, s0
#for i in range(1, 8)
texld r1, t0, s{i}
add r0, r0, r1
#endfor
mul r0, r0.x, c0.x
mov oC0, r0
