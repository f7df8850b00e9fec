; row 10
; Terrain pixel shader: the tile's layers blended by their weights, times the lit colour,
; into the fog.
;
; option shadow -1,0,1        [0] scene shadow mode: 0 none; 1 self-shadowing, -1 without:
;                                 the direct light taken back where the map on sampler
;                                 15 occludes (shadow_ps.inc)
; option specular 0           [1] specular: not drawn
; option layers 1..5          [2] the layers on stages 0 to 4 (-1, the tile cache's
;                                 composed texture, is not in the sample: its tiles have
;                                 one or two layers)
; option caustics 0           [3] caustics of the water above: not drawn
; option reflection 0         [4] the reflection pass: drawn as the others
; const 23 c23                the fog colour
;
; Registers the terrain renderer writes directly: layer i's record c(4i)..c(4i+3):
; (d10, d11, frac(d21), frac(d20)), diffuse colour, emissive colour, specular; the
; packed rows c20 + i/2: (d00, d01) of an even layer in x, y, of an odd one in w, z. A
; layer's texture coordinate is (column, row, 1) x D: u = column d00 + row d10 + d20,
; v = column d01 + row d11 + d21. Weights on stage 5: L8 for two layers (layer 2 in
; red), A8L8 for three (layers 2, 3 in red, alpha), A8R8G8B8 for four and five (layers 2
; to 4 in red, green, blue; layer 5 in alpha with five). Layer 1 takes what the others
; leave.
; In: v0.xy column and row, v0.zw weight-map coordinates, v1 = (lit colour, fog); with a
; shadow mode v8 the shadow map's coordinate, v9.rgb the direct light.
ps_3_0
def c30, 1, 0, 0, 0
dcl_texcoord0 v0
dcl_color0 v1
#if shadow != 0
dcl_texcoord1 v8
dcl_texcoord2 v9
dcl_2d s15
#endif
#for i in range(layers)
dcl_2d s{i}
#endfor
#if layers >= 2
dcl_2d s5
texld r5, v0.zwzw, s5
#endif
mov r0, c30.y
#for i in range(layers)
#if i % 2 == 0
mad r1.xy, v0.x, c{20 + i // 2}.xy, c{4 * i}.wz
#else
mad r1.xy, v0.x, c{20 + i // 2}.wz, c{4 * i}.wz
#endif
mad r1.xy, v0.y, c{4 * i}.xy, r1
texld r2, r1, s{i}
mad r2.xyz, r2, c{4 * i + 1}, c{4 * i + 2}
#if i == 0
mov r3.x, c30.x
#if layers == 2
add r3.x, r3.x, -r5.x
#elif layers == 3
add r3.x, r3.x, -r5.x
add r3.x, r3.x, -r5.w
#elif layers >= 4
dp3 r3.y, r5, c30.x
add r3.x, r3.x, -r3.y
#if layers == 5
add r3.x, r3.x, -r5.w
#endif
#endif
max r3.x, r3.x, c30.y
#elif i == 1
mov r3.x, r5.x
#elif i == 2
#if layers == 3
mov r3.x, r5.w
#else
mov r3.x, r5.y
#endif
#elif i == 3
mov r3.x, r5.z
#else
mov r3.x, r5.w
#endif
mad r0.xyz, r2, r3.x, r0
#endfor
#if shadow != 0
#include shadow_ps.inc
mul r0.xyz, r0, r8
#else
mul r0.xyz, r0, v1
#endif
lrp r0.xyz, v1.w, r0, c23
mov r0.w, c30.x
mov oC0, r0
