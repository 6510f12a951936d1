// The glitch camera's distortion of the objects it draws (layer 9). Both properties come from the
// glitch layer's trauma:
//   _Period     how much of the image tears, 0 to 1: the share of horizontal bands thrown sideways
//               at any moment (bands re-roll twelve times a second); 0 leaves only the wave
//   _Amplitude  how far, as a share of the image width: the ripple's height, a quarter of a torn
//               band's largest throw and half the red/blue split
// _Time (game clock) drives it, so recorded runs repeat exactly.

uniform sampler2D _MainTex;
uniform float _Time = 0.0;
uniform float _Period = 0.0;
uniform float _Amplitude = 0.0;

#stage fragment
in vec2 vUv;
out vec4 fragColor;

uint Hash(uvec3 v) {
  v = v * 1664525u + 1013904223u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  v ^= v >> 16u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  return v.x ^ v.y ^ v.z;
}
float Random(uvec3 v) { return float(Hash(v) >> 8u) / 16777216.0; }

void main() {
  uint tick = uint(max(floor(_Time * 12.0), 0.0));
  uint band = uint(floor(vUv.y * 40.0));
  float torn = Random(uvec3(band, tick, 3u)) < clamp(_Period, 0.0, 1.0) * 0.6 ? 1.0 : 0.0;
  float toss = (Random(uvec3(band, tick, 11u)) * 2.0 - 1.0) * 4.0 * torn;
  float ripple = sin(vUv.y * 47.0 + _Time * 31.0);
  vec2 uv = vec2(vUv.x + _Amplitude * (ripple + toss), vUv.y);
  float split = _Amplitude * 0.5;
  vec4 mid = texture(_MainTex, uv);
  vec4 left = texture(_MainTex, uv + vec2(split, 0.0));
  vec4 right = texture(_MainTex, uv - vec2(split, 0.0));
  fragColor = vec4(left.r, mid.g, right.b, max(mid.a, max(left.a, right.a)));
}
