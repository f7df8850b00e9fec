; row 31
; Water normal pass: the slope of the height target from the neighbouring texels, packed
; as a colour (x, y in red and green around 0.5; z in blue), drawn as a screen quad
; without a vertex shader.
;
; c0 = (1/256, 0, 1/256, 0): one texel across (c0.xy) and down (c0.yz).
; In: t0 the quad's texture coordinate; stage 0 the height target.
ps_2_0
def c1, 4, 0.5, 1, 0
dcl t0.xy
dcl_2d s0
add r0.xy, t0, c0
add r1.xy, t0, -c0
add r2.xy, t0, c0.yzxw
add r3.xy, t0, -c0.yzxw
texld r0, r0, s0
texld r1, r1, s0
texld r2, r2, s0
texld r3, r3, s0
add r4.x, r1.x, -r0.x
add r4.y, r3.x, -r2.x
mul r4.xy, r4, c1.x
mov r4.z, c1.z
nrm r5.xyz, r4
mad r5.xyz, r5, c1.y, c1.y
mov r5.w, c1.z
mov oC0, r5
