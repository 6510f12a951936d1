// The glitch camera's distortion of the objects it draws (layer 9). Both properties come from the
// glitch layer's trauma:
//   _Period     how much of the image tears, 0 to 1: the share of horizontal bands thrown sideways
//               at any moment (bands re-roll six times a second, so that a torn band flashes
//               at most three times a second); 0 leaves only the wave
//   _Amplitude  how far, as a share of the image width: the ripple's height, a quarter of a torn
//               band's largest throw and half the red/blue split
// sky_Time (game clock) drives it, so recorded runs repeat exactly.
//
// Every read moves along a row only, and reads the texel nearest to its place: with no tear (the
// usual case) every pixel lands on a texel's centre and nothing changes; a torn image moves by
// whole texels. On a software rasteriser a filtered texture() read costs several unfiltered ones,
// and an interpolated read two.

uniform sampler2D sky_Source;
uniform float sky_Time = 0.0;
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
float Random(uvec3 v) { return float(int(Hash(v) >> 8u)) * (1.0 / 16777216.0); }

// sin(2 pi t), from its Taylor series on the nearest half period: within 0.0005 of the library sin
// and a fraction of its cost on a software rasteriser.
float SinTurns(float t) {
  float u = fract(t) - 0.5;  // sin(2 pi t) = -sin(2 pi u)
  float a = 6.2831853 * u, a2 = a * a;
  return -a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0 + a2 * (-1.0 / 5040.0 + a2 * (1.0 / 362880.0 - a2 / 39916800.0)))));
}

ivec2 gSize;  // texels of sky_Source

// Row `y` of the image at `x` (texel space), its nearest texel, clamped to the edge.
vec4 RowAt(float x, int y) {
  return texelFetch(sky_Source, ivec2(clamp(int(floor(x + 0.5)), 0, gSize.x - 1), y), 0);
}

void main() {
  gSize = textureSize(sky_Source, 0);
  uint tick = uint(int(max(floor(sky_Time * 6.0), 0.0)));
  uint band = uint(int(floor(vUv.y * 40.0)));
  float torn = Random(uvec3(band, tick, 3u)) < clamp(_Period, 0.0, 1.0) * 0.6 ? 1.0 : 0.0;
  float toss = (Random(uvec3(band, tick, 11u)) * 2.0 - 1.0) * 4.0 * torn;
  // The wave runs at 2.9 cycles a second: an edge it rocks to and fro flashes at most that often.
  float ripple = SinTurns((vUv.y * 47.0 + sky_Time * 18.0) * 0.15915494);
  vec2 uv = vec2(vUv.x + _Amplitude * (ripple + toss), vUv.y);
  float split = _Amplitude * 0.5;
  float x = uv.x * float(gSize.x) - 0.5, dx = split * float(gSize.x);
  int y = clamp(int(vUv.y * float(gSize.y)), 0, gSize.y - 1);
  vec4 mid = RowAt(x, y);
  vec4 left = RowAt(x + dx, y);
  vec4 right = RowAt(x - dx, y);
  fragColor = vec4(left.r, mid.g, right.b, max(mid.a, max(left.a, right.a)));
}
