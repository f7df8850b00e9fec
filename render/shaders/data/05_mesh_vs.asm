; row 5
; Mesh vertex shader: a sub-mesh placed by its world matrix, skinned through the bone
; palette (dual quaternions) when its vertices carry bone indices, lit by the scene light
; and the point lights.
;
; option shadow 0,1           [0] receives the shadow map (lit passes): the map's coordinate
;                                 and the scene light's direct part passed on
; option normalmap 0          [1] the material has a normal map: drawn with the vertex normal
; option bones 0..4           [2] bone influences per vertex: 0 not skinned; 1 and 2 two
;                                 (index, index, weight, weight bytes in texcoord1); 3
;                                 and 4 four (indices in texcoord1, weights in texcoord2)
; option lights -1,0..12      [3] point lights; -1 an unlit pass (shadow map, depth)
; const 12 c0                 world x view-projection rows
; const 10 c4                 world matrix columns 0-2 (c4-c6)
; const 11 c7                 normalised world rows as columns (c7-c9)
; const 13 c50                bone palette: bone i real part c(50 + 2i), dual part c(51 + 2i)
; const 35 c49                texture coordinates: stored shorts x (x, y) + (z, w)
; shared-constants           the lighting, fog and point-light constants (README.md)
;
; In: position, texcoord0 (shorts), normal (packed shorts), bone data. Out: o1 =
; (texture coordinate, clip z, clip w), o2 = (lit colour, fog), o3.x = opacity; receiving
; shadows, o8 the shadow map's coordinate and o9.rgb the scene light's direct part of the
; lit colour (shadow_vs.inc).
vs_3_0
#include common_vs.inc
dcl_position v0
dcl_texcoord0 v1
dcl_normal v2
#if bones > 0
dcl_texcoord1 v3
#endif
#if bones > 2
dcl_texcoord2 v4
#endif
dcl_position o0
dcl_texcoord0 o1
dcl_color0 o2
dcl_color1 o3
#if shadow and lights != -1
dcl_texcoord1 o8
dcl_texcoord2 o9
#endif

mov r1, v2
#include normal.inc
#if bones > 0
#if bones <= 2
; Class 1: texcoord1 = (weight 0, index 1, index 0, weight 1) as the colour reads bytes.
mul r8.xy, v3.zy, c250.w
mov r9.xy, v3.xw
#else
mul r8, v3.zyxw, c250.w
mov r9, v4.zyxw
#endif
mova a0.x, r8.x
mul r10, c[a0.x + 50], r9.x
mul r11, c[a0.x + 51], r9.x
mov r12, c[a0.x + 50]
#for j in range(1, 2 if bones <= 2 else 4)
mova a0.x, r8.{'xyzw'[j]}
dp4 r13.x, r12, c[a0.x + 50]
slt r13.y, c251.y, r13.x
mad r13.y, r13.y, c251.w, -c251.x
mul r13.y, r13.y, r9.{'xyzw'[j]}
mad r10, c[a0.x + 50], r13.y, r10
mad r11, c[a0.x + 51], r13.y, r11
#endfor
dp4 r13.x, r10, r10
rsq r13.x, r13.x
mul r10, r10, r13.x
mul r11, r11, r13.x
; p' = p + 2 (d rw - r dw + r x (p rw + r x p + d)), r and d the blend's parts.
crs r14.xyz, r10, v0
mad r14.xyz, v0, r10.w, r14
add r14.xyz, r14, r11
crs r15.xyz, r10, r14
mad r15.xyz, r11, r10.w, r15
mad r15.xyz, -r10, r11.w, r15
mad r16.xyz, r15, c251.w, v0
; The normal turns with the real part: n + 2 r x (r x n + rw n).
crs r14.xyz, r10, r1
mad r14.xyz, r1, r10.w, r14
crs r15.xyz, r10, r14
mad r1.xyz, r15, c251.w, r1
#else
mov r16.xyz, v0
#endif
mov r16.w, c251.x
mov r0, r16
#include transform.inc
mad o1.xy, v1.xy, c49.xy, c49.zw
mov o1.zw, r5.zzzw
#if lights == -1
mov o2, c251.x
mov o3, c251.x
#else
dp4 r0.x, r16, c4
dp4 r0.y, r16, c5
dp4 r0.z, r16, c6
mov r0.w, c251.x
dp3 r6.x, r1, c7
dp3 r6.y, r1, c8
dp3 r6.z, r1, c9
nrm r1.xyz, r6
#include light.inc
#include point_lights.inc
mad r2.xyz, r2, c19.w, c19
#include fog.inc
mov o2.xyz, r2
mov o2.w, r7.x
mov o3, c17.w
#if shadow
#include shadow_vs.inc
mul o9.xyz, r9, c19.w
mov o9.w, c251.y
#endif
#endif
