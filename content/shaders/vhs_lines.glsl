// What the VHS filter (vhs.glsl) needs of each line of the picture, computed once a line instead of
// once a pixel: an image as wide as the picture's longer side and two texels high. Texel (i, 0) is
// row i of the picture (y from the bottom), texel (i, 1) its column i:
//   r, g  the glitch band's tear at that line, as a share of the image, wrapped to 0..1, in 16 bits
//         (r the high byte); rows carry the horizontal band's, columns the vertical band's
//   b     how much of the band the line is in, 0 to 1
//   a     rows only: how far the raster lines pull that row towards _TramColor, 0 to 1
// The properties are the VHS filter's (see vhs.glsl); _FrameSize is the picture's width and height
// in pixels.

uniform float sky_Time = 0.0;
uniform vec4 _FrameSize = vec4(1.0);
uniform float _Taille = 0.0;
uniform float _Decalage = 0.0;
uniform float _typeOfBug = 0.0;
uniform float _Speed = 0.0;
uniform float _Tramage = 1.0;
uniform float _Tram2 = -2.0;
uniform float _TramIntensity = 0.0;
uniform vec4 _TramColor = vec4(1.0);

#stage fragment
out vec4 fragColor;

// Integer hash: the same bits on every GL implementation (the VHS filter's noise uses the same).
uint Hash(uvec3 v) {
  v = v * 1664525u + 1013904223u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  v ^= v >> 16u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  return v.x ^ v.y ^ v.z;
}
float Random(uvec3 v) { return float(int(Hash(v) >> 8u)) * (1.0 / 16777216.0); }

// cos(2 pi t), from its Taylor series on the nearest half period: within 0.002 of the library cos.
float CosTurns(float t) {
  float u = fract(t) - 0.5;  // cos(2 pi t) = -cos(2 pi u)
  float a2 = 39.4784176 * u * u;
  return -(1.0 + a2 * (-0.5 + a2 * (1.0 / 24.0 + a2 * (-1.0 / 720.0 + a2 * (1.0 / 40320.0 - a2 / 3628800.0)))));
}

void main() {
  int i = int(gl_FragCoord.x);
  bool column = gl_FragCoord.y >= 1.0;
  uint frame = uint(int(max(floor(sky_Time * 30.0), 0.0)));  // the tear's jitter re-rolls 30 times a second

  // The glitch band: a stripe _Taille wide travelling at _Speed across the picture (rows for the
  // horizontal kind, columns for the vertical one); each tape line inside it (two rows, or one
  // column) is torn by a slightly different amount.
  bool vertical = _typeOfBug > 0.5;
  float across = (float(i) + 0.5) / (column ? _FrameSize.x : _FrameSize.y);
  float centre = fract(0.5 - sky_Time * _Speed);
  float dist = abs(fract(across - centre + 0.5) - 0.5);
  float inBand = _Taille > 0.0 && vertical == column ? 1.0 - smoothstep(_Taille * 0.35, _Taille * 0.5, dist) : 0.0;
  float line = column ? float(i) : floor(float(i) / 2.0);
  float jitter = 0.75 + 0.5 * Random(uvec3(uint(int(line)), frame, 7u));
  float tear = inBand > 0.0 ? fract(_Decalage * inBand * jitter) : 0.0;
  float q = min(floor(tear * 65536.0 + 0.5), 65535.0);
  float high = floor(q / 256.0);

  // The raster lines rolling at their rhythm.
  float pull = 0.0;
  if (!column && _TramIntensity > 0.0) {
    float phase = (float(i) + 0.5) * max(_Tramage, 0.01) / 4.0 + sky_Time * _Tram2;
    pull = clamp(_TramIntensity, 0.0, 1.0) * _TramColor.a * (0.5 + 0.5 * CosTurns(phase));
  }
  fragColor = vec4(high / 255.0, (q - high * 256.0) / 255.0, inBand, pull);
}
