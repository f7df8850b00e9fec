; row 29
; Shadow-map blur: one direction a pass, drawn as a screen quad without a vertex shader
; (texture coordinate 0 from the quad).
;
; option taps 0..4            [0] taps - 1: the centre and taps - 1 texels to each side
; option self 0,1             [1] self-shadowing (depth map): blurred the same way
; option pass 0..2            [2] 0 the first pass, 1 and 2 the second: the same code
;
; c0.xy: the step between taps (one texel across, or half a texel down); c2, c3: the
; weights of the centre and of each distance (four a register).
ps_2_0
def c31, 1, 2, 3, 4
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c2.x
#for k in range(1, taps + 1)
mad r1.xy, c0, c31.{'xyzw'[k - 1]}, t0
mad r2.xy, c0, -c31.{'xyzw'[k - 1]}, t0
texld r3, r1, s0
texld r4, r2, s0
add r3, r3, r4
mad r0, r3, c{2 + k // 4}.{'xyzw'[k % 4]}, r0
#endfor
mov oC0, r0
