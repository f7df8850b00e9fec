; row 3
; Particle pixel shader: the particle texture times the particle's colour; c11 scales the
; colour (1, or the glow's share in the glow pass).
;
; option sprite 0..2          [0] point sprites, quads, ribbons: the same code
; option frames 0             [1] texture frames: drawn as one frame
; option distortion 0         [2] distortion: not drawn
; option soft 0               [3] soft particles: not drawn
; option sphere 0             [4] pseudo-spheres: not drawn
;
; In: v0.xy the texture coordinate (the point sprite's own), v1 the colour; stage 0.
ps_3_0
dcl_texcoord0 v0
dcl_color0 v1
dcl_2d s0
texld r0, v0, s0
mul r0, r0, v1
mul r0.xyz, r0, c11
mov oC0, r0
