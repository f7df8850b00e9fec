; row 17
; Static object pixel shader: the part's own texture times the lit colour, into the fog.
;
; option shadow -1,0,1        [0] scene shadow mode: drawn without the shadow map
; option specular 0           [1] specular: not drawn
; option unused 0             [2] always 0
; option layers 0             [3] 0: the part's own texture on stage 6. The terrain
;                                 layers of the tiles under the object (1..5, -1 the tile
;                                 cache) are not in the sample; those values select this
;                                 variant too, drawing the part's texture
; option reflection 0,1       [4] the reflection pass: drawn as the others
; const 23 c23                the fog colour
;
; In: v0.xy the texture coordinate, v1 = (lit colour, fog factor).
ps_3_0
def c31, 1, 0, 0, 0
dcl_texcoord0 v0
dcl_color0 v1
dcl_2d s6
texld r0, v0, s6
mul r0.xyz, r0, v1
lrp r0.xyz, v1.w, r0, c23
mov r0.w, c31.x
mov oC0, r0
