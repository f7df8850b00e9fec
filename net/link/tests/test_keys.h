// The private half of the test server key whose public half is the link's default
// servers' key (the loopback server in link_server.py holds the same).
#pragma once

namespace testkeys {

inline constexpr char kServerPrivateExponent[] =
    "0xb1f39b31c22460079e761444e8bde1064f77f39bed2553a76a8cf310d22d7c2493df7e47067795"
    "adf44c3e9f97b2321ca69d0b5188b6aa2211756bbd03d1112d4d72c565e1ec81580937c63400d4ed"
    "ccd578f770742c41d17b30e90fc76f15afdd8022b6180be09e46f29dcfe35a854a51d0922361a1c1"
    "13df33d80bf057d4a1"
    ;

}  // namespace testkeys
