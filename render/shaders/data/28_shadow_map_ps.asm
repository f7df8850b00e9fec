; row 28
; Shadow-map pixel shader, bound by every caster (meshes, static objects, plants,
; terrain) with one option order.
;
; option alpha 0,1            [0] alpha-tested: stage 0 holds the texture whose alpha
;                                 decides, read at texture coordinate 0
; option self 0,1             [1] the "selfShadowing" setting: the map keeps depth
; option unused 0             [2] always 0
; const 27 c0                 the caster's shadow colour (meshes: opacity by constant;
;                             terrain, plants: register 0 directly, the same register)
;
; In: v0.xy texture coordinate, v0.z depth in the map (written by the casters' vertex
; shaders). Out: self-shadowing, (depth, depth, depth, 1); otherwise the shadow colour.
ps_3_0
def c1, 0.5, 0, 0, 1
dcl_texcoord0 v0
#if alpha
dcl_2d s0
texld r0, v0, s0
add r0, r0.w, -c1.x
texkill r0
#endif
#if self
mov r1, v0.z
mov r1.w, c1.w
mov oC0, r1
#else
mov oC0, c0
#endif
