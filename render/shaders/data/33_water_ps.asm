; row 33
; Water surface pixel shader: the bottom seen through the surface (the screen copy,
; shifted by the waves' normals) under the water colour, the sky colour reflected by the
; Fresnel term and the sun's highlight, into the fog.
;
; option detail 0             [0] detail texture: not drawn
; option reflection 0         [1] the reflection target: not drawn (the reflected colour
;                                 is the parameters' colour)
; option splashes 0           [2] the splash map never holds splashes
;
; Registers the water pass writes directly: c0 = (direction to the light, highlight
; strength), c1 = (eye position, ...), c2 = (1/(wave scale x 4096), 1/(wave scale x 256),
; ...), c4 = (water colour, highlight power), c6 = (fog colour), c7 = (reflected colour),
; c12 = (1/width, 1/height, ...) of the screen copy. Stages: 0 the wave normals (xy packed
; as colour), 3 the screen copy.
; In: v0 = (world position, fog factor).
ps_3_0
def c20, 2, -1, 0.15, 1
def c21, 0.1, 0.9, 8, 0.5
dcl_texcoord0 v0
dcl vPos.xy
dcl_2d s0
dcl_2d s3
; The wave normal: the map's colour unpacked, flattened.
mul r0.xy, v0, c2.y
texld r0, r0, s0
mad r0.xy, r0, c20.x, c20.y
mul r0.xy, r0, c20.z
mov r0.z, c20.w
nrm r1.xyz, r0
; Towards the eye.
add r2.xyz, c1, -v0
nrm r3.xyz, r2
; Fresnel: 0.1 + 0.9 (1 - n.e)^4.
dp3_sat r4.x, r1, r3
add r4.x, c20.w, -r4.x
mul r4.x, r4.x, r4.x
mul r4.x, r4.x, r4.x
mad r4.x, r4.x, c21.y, c21.x
; The bottom through the surface: the screen copy at this pixel, shifted by the normal
; (up to 8 pixels).
add r5.xy, vPos, c21.w
mad r5.xy, r1, c21.z, r5
mul r5.xy, r5, c12
texld r5, r5, s3
mul r5.xyz, r5, c4
lrp r6.xyz, r4.x, c7, r5
; The highlight: the eye direction mirrored by the normal, towards the light.
dp3 r7.x, r1, r3
add r7.x, r7.x, r7.x
mad r7.xyz, r1, r7.x, -r3
dp3_sat r7.x, r7, c0
pow r7.x, r7.x, c4.w
mad r6.xyz, r7.x, c0.w, r6
lrp r6.xyz, v0.w, r6, c6
mov r6.w, c20.w
mov oC0, r6
