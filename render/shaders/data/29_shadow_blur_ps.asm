; row 29
; Shadow-map blur: one direction a pass, drawn as a screen quad without a vertex shader
; (texture coordinate 0 from the quad).
;
; option taps 0..4            [0] taps - 1: the centre and taps - 1 texels to each side
; option self 0,1             [1] self-shadowing (depth map): blurred the same way
; option stage 0..2           [2] 0 the first pass, 1 and 2 the second: the same code
;
; c0.xy: the step between taps (one texel across, or half a texel down); c2, c3: the
; weights w0 .. w(taps - 1) of the centre and of each distance (four a register; only
; the registers that hold them are read). Only the channels the blurred map keeps are
; summed: red and green with self-shadowing (G16R16, the depth twice; the receivers read
; red alone), red, green and blue without; the others keep one lookup's as it is.
;
; Each pass gives sum over k = -(taps - 1) .. taps - 1 of w|k| x lookup(t0 + k c0), with
; the lookups landing where the two passes' quads put them, in fewer bilinear lookups:
;
; The first pass halves the map: every pixel's centre falls halfway between two columns
; and two rows of the map, and c0 is one column. Tap k weighs columns k and k + 1
; (counted from the centre's left one) by w|k| / 2 each, so column m has the weight
; W(m) = (w|m| + w|m - 1|) / 2 (w j = 0 for j >= taps), symmetric about the middle. The
; middle pair (0, 1) is the centre lookup, weighed w0 + w1; each further pair (2p, 2p + 1),
; p = 1 .. taps / 2, one lookup at 2p - 1/2 + W(2p + 1) / (W(2p) + W(2p + 1)) steps
; weighed W(2p) + W(2p + 1), and its mirror image at the negated offset.
;
; The second pass reads the first pass's target, whose texel centres the pixels' centres
; fall on, and c0 is a quarter of its row: tap k lies k / 4 of a row from the centre row,
; so the rows one above and below weigh R1 = sum over k >= 1 of w k x k / 4 each and the
; centre row R0 = w0 + 2 sum over k >= 1 of w k (1 - k / 4). Two lookups, each weighed
; h = R0 / 2 + R1 = w0 / 2 + sum over k >= 1 of w k, at R1 / h of a row above and below
; the centre (sum of k w k / h steps) give them: fewer lookups than three on the rows'
; centres (which read one texel each), and faster on the reference device.
ps_2_0
#if stage == 0
; the pairs' offsets before their fractions (2p - 1/2), and one half
def c31, 1.5, 3.5, 0.5, 0
#else
; c27 .. c30: (k, 1) of k = 1 .. 4; one half
def c27, 1, 1, 0, 0
def c28, 2, 1, 0, 0
def c29, 3, 1, 0, 0
def c30, 4, 1, 0, 0
def c31, 0.5, 0, 0, 0
#endif
dcl t0.xy
dcl_2d s0
#if taps == 0 or stage == 0
texld r0, t0, s0
#endif
#if taps == 0
mul r0.{'xy' if self else 'xyz'}, r0, c2.x
#elif stage == 0
add r1.x, c2.x, c2.y
mul r0.{'xy' if self else 'xyz'}, r0, r1.x
#for p in range(1, (taps + 1) // 2 + 1)
#if 2 * p < taps
; r1.x: 2 W(2p + 1) = w(2p) + w(2p + 1); r1.y: 2 (W(2p) + W(2p + 1))
add r1.x, c{2 + 2 * p // 4}.{'xyzw'[2 * p % 4]}, c{2 + (2 * p + 1) // 4}.{'xyzw'[(2 * p + 1) % 4]}
add r1.y, c{2 + (2 * p - 1) // 4}.{'xyzw'[(2 * p - 1) % 4]}, c{2 + 2 * p // 4}.{'xyzw'[2 * p % 4]}
add r1.y, r1.y, r1.x
rcp r1.z, r1.y
mad r1.z, r1.x, r1.z, c31.{'xy'[p - 1]}
mul r1.w, r1.y, c31.z
#elif 2 * p == taps
; 2 W(2p + 1) = w(2p); r1.y: 2 (W(2p) + W(2p + 1))
add r1.y, c{2 + (2 * p - 1) // 4}.{'xyzw'[(2 * p - 1) % 4]}, c{2 + 2 * p // 4}.{'xyzw'[2 * p % 4]}
add r1.y, r1.y, c{2 + 2 * p // 4}.{'xyzw'[2 * p % 4]}
rcp r1.z, r1.y
mad r1.z, c{2 + 2 * p // 4}.{'xyzw'[2 * p % 4]}, r1.z, c31.{'xy'[p - 1]}
mul r1.w, r1.y, c31.z
#else
; column 2p + 1 weighs nothing: column 2p alone, W(2p) = w(2p - 1) / 2
mov r1.z, c31.{'xy'[p - 1]}
mul r1.w, c{2 + (2 * p - 1) // 4}.{'xyzw'[(2 * p - 1) % 4]}, c31.z
#endif
mad r2.xy, c0, r1.z, t0
mad r3.xy, c0, -r1.z, t0
texld r2, r2, s0
texld r3, r3, s0
add r2.{'xy' if self else 'xyz'}, r2, r3
mad r0.{'xy' if self else 'xyz'}, r2, r1.w, r0
#endfor
#else
; r1.x: the sum of k w k, r1.y: the sum of w k (k >= 1)
mov r1.xy, c2.y
#for k in range(2, taps + 1)
mad r1.xy, c{26 + k}, c{2 + k // 4}.{'xyzw'[k % 4]}, r1
#endfor
; h = w0 / 2 + sum of w k: each lookup's weight; the offset in steps: sum of k w k / h
mad r1.y, c2.x, c31.x, r1.y
rcp r1.z, r1.y
mul r1.z, r1.x, r1.z
mad r2.xy, c0, r1.z, t0
mad r3.xy, c0, -r1.z, t0
texld r0, r2, s0
texld r3, r3, s0
add r0.{'xy' if self else 'xyz'}, r0, r3
mul r0.{'xy' if self else 'xyz'}, r0, r1.y
#endif
mov oC0, r0
