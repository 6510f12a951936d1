// The VHS filter's tape noise (vhs.glsl), its random numbers computed once per noise cell instead of
// once a pixel: a cell is four pixels of a row, and texel (i, y) of this image, a quarter of the
// picture's width (rounded up) and as high, holds cell i of row y, re-rolled 30 times a second:
//   r, g, b  255 x 255 x 255 minus the cell's 24-bit random number (r the high byte): a speckle
//            shows where that number, over 2^24, is below the noise's density (an image left
//            unset, all zeros, shows none)
//   a        the speckle's brightness, 0 to 1

uniform float sky_Time = 0.0;

#stage fragment
out vec4 fragColor;

// Integer hash: the same bits on every GL implementation (the same as vhs_lines.glsl's).
uint Hash(uvec3 v) {
  v = v * 1664525u + 1013904223u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  v ^= v >> 16u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  return v.x ^ v.y ^ v.z;
}

void main() {
  uint frame = uint(int(max(floor(sky_Time * 30.0), 0.0)));
  uvec3 cell = uvec3(uvec2(ivec2(gl_FragCoord.xy)), frame);
  uint n = 16777215u - (Hash(cell) >> 8u);
  float grain = float(int(Hash(cell + uvec3(0u, 0u, 977u)) >> 8u)) * (1.0 / 16777216.0);
  fragColor = vec4(vec3(uvec3(n >> 16u, (n >> 8u) & 255u, n & 255u)) / 255.0, grain);
}
