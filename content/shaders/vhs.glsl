// The VHS screen filter: the camera image (sky_Source) with the glitch image (_TextureGlitch, the
// glitch camera's reduced render of layer 9) composited over it, then the look of a worn video
// tape. Every property at its initial value leaves the image unchanged.
//
// Lengths given in "thousandths" are thousandths of the image width (x) or height (y).
//   _Blur             horizontal blur radius of the whole image, thousandths (tape smear; 4 is soft)
//   _BlurForBlue      extra horizontal blur of the blue channel only, thousandths (colour bleed)
//   _OffsetBlue       shift of the blue channel: xy in thousandths, plus zw x 4 thousandths (zw is a
//                     jitter in -1..1 that the compositor re-rolls on musical beats)
//   _Color            tint multiplied into the colour
//   _Saturation       1 unchanged, 0 grey, above 1 more vivid
//   _NbIntensity      black-and-white amount: 0 colour, 1 fully grey (after saturation)
//   _Taille           size of the glitch band, share of the image (0: no band)
//   _Decalage         shift of the picture inside the band, share of the image (torn tracking)
//   _typeOfBug        0: a horizontal band that rolls vertically and shifts the picture sideways;
//                     1: a vertical band that sweeps horizontally and shifts the picture up/down
//   _Speed            how fast the band travels, images per second (the band wraps around)
//   _ToleranceBWNoise share of the picture covered by tape noise, 0 to 1 (0: none)
//   _NoiseColor       colour of the noise speckles; its alpha is their opacity
//   _Tramage          raster-line pattern: lines per 4 pixels of output (1: a 4-pixel period)
//   _Tram2            rhythm of the raster lines: periods per second they roll (negative: down)
//   _TramIntensity    strength of the raster lines, 0 to 1
//   _TramColor        colour the raster lines pull towards (white: bright lines, black: dark)
// sky_Time (game clock, seconds) drives the band, the noise and the rolling lines, so a recorded run
// shows the same frames every time.
//
// Cost. This pass runs over every pixel of the screen every frame, often on a software rasteriser
// (llvmpipe), where every texture read and every instruction of every pixel is paid for: branches
// on uniforms do not skip work there. So:
// - The camera image is read with texelFetch and interpolated along the row here: the blur only
//   moves along rows, and a filtered texture() read costs about three unfiltered ones.
// - The blue channel's wide, faint bleed is a Gaussian of three interpolated reads of the row
//   nearest to its offset (the offset moves it by fractions of a row too: the bleed is off by at
//   most half a row, in blue only): the centre, and one read a side carrying that side's weight,
//   at the distance that keeps the kernel's spread (its variance) that of a nine-tap Gaussian at a
//   quarter-radius stride. A vertically torn band line reads its nearest row.
// - The smear of the whole picture is narrower (its side reads fall within a texel of the centre),
//   and there the centre read is not needed: two reads half a weight each, a side read's distance
//   times 0.773 (its weight times two) out, give the centre texel and its neighbours exactly the
//   weights of the three reads. A smear that reaches further (a wide window, a large _Blur) stays
//   at that one-texel reach.
// - The raster lines use a short polynomial for their cosine instead of the library's.
// Against the straightforward nine-tap, filtered version the images stay within a few levels
// (above 40 dB of peak signal to noise on the test pictures).

uniform sampler2D sky_Source;
uniform sampler2D _TextureGlitch;
uniform vec4 sky_SourceTexel;
uniform vec4 sky_Screen;
uniform float sky_Time = 0.0;

uniform float _Blur = 0.0;
uniform float _BlurForBlue = 0.0;
uniform vec4 _Color = vec4(1.0);
uniform vec4 _OffsetBlue = vec4(0.0);
uniform float _Saturation = 1.0;
uniform float _NbIntensity = 0.0;
uniform float _Taille = 0.0;
uniform float _Decalage = 0.0;
uniform float _typeOfBug = 0.0;
uniform float _Speed = 0.0;
uniform float _ToleranceBWNoise = 0.0;
uniform vec4 _NoiseColor = vec4(0.0, 0.0, 0.0, 1.0);
uniform float _Tramage = 1.0;
uniform float _Tram2 = -2.0;
uniform float _TramIntensity = 0.0;
uniform vec4 _TramColor = vec4(1.0);

#stage fragment
in vec2 vUv;
out vec4 fragColor;

// Integer hash: the same bits on every GL implementation, unlike fract(sin(...)).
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

ivec2 gSize;  // texels of sky_Source

// The row `y` of the camera image at `x` (texel space: texel i's centre is at i), linearly
// interpolated between its two neighbours and clamped to the edge, as a filtered read would be.
vec4 RowAt(float x, int y) {
  float fx = floor(x);
  int i = int(fx);
  vec4 a = texelFetch(sky_Source, ivec2(clamp(i, 0, gSize.x - 1), y), 0);
  vec4 b = texelFetch(sky_Source, ivec2(clamp(i + 1, 0, gSize.x - 1), y), 0);
  return mix(a, b, x - fx);
}

// Horizontal Gaussian of `radius` (uv units) on row `y` around `x` (texel space): a nine-tap
// kernel (weights 0.227, 0.195, 0.122, 0.054, 0.016 at multiples of radius / 4) folded into its
// centre and one read a side, 1.862 strides out, where a single tap has the side's variance.
vec4 RowBlur(float x, int y, float radius) {
  float d = radius * float(gSize.x) * (1.8620 / 4.0);
  return RowAt(x, y) * 0.2270270 + (RowAt(x + d, y) + RowAt(x - d, y)) * 0.3864865;
}

// The same kernel for a `radius` whose side reads land within a texel of the centre, from two
// reads: for a texel-centred `x` each read gives the centre texel 1 - d and a neighbour d, as the
// three reads do. Beyond that reach the kernel keeps its one-texel shape.
vec4 RowSmear(float x, int y, float radius) {
  float d = min(radius * float(gSize.x) * (1.8620 / 4.0), 1.0) * 0.7729730;
  return (RowAt(x + d, y) + RowAt(x - d, y)) * 0.5;
}

float TexelX(vec2 uv) { return uv.x * float(gSize.x) - 0.5; }
int TexelRow(vec2 uv) { return clamp(int(uv.y * float(gSize.y)), 0, gSize.y - 1); }

void main() {
  gSize = textureSize(sky_Source, 0);
  vec2 uv = vUv;
  vec2 pixel = floor(gl_FragCoord.xy);
  // The noise re-rolls ten times a second (a speckle that comes and goes flashes at most five times a
  // second): through a transition's snow no quarter of any area flashes more than twice a second.
  uint frame = uint(int(max(floor(sky_Time * 10.0), 0.0)));

  // Glitch band: a stripe _Taille wide travelling at _Speed; inside it the picture is torn sideways
  // (or vertically for the vertical kind), each tape line by a slightly different amount.
  bool vertical = _typeOfBug > 0.5;
  float across = vertical ? uv.x : uv.y;
  float centre = fract(0.5 - sky_Time * _Speed);
  float dist = abs(fract(across - centre + 0.5) - 0.5);
  float inBand = _Taille > 0.0 ? 1.0 - smoothstep(_Taille * 0.35, _Taille * 0.5, dist) : 0.0;
  if (inBand > 0.0) {
    float line = vertical ? pixel.x : floor(pixel.y / 2.0);
    float jitter = 0.75 + 0.5 * Random(uvec3(uint(int(line)), frame, 7u));
    float shift = _Decalage * inBand * jitter;
    if (vertical) uv.y = fract(uv.y + shift); else uv.x = fract(uv.x + shift);
  }

  // Tape smear, and the blue channel smeared further and shifted: the colour bleed of a VHS copy.
  float blur = max(_Blur, 0.0) * 0.001;
  vec4 c = RowSmear(TexelX(uv), TexelRow(uv), blur);
  vec2 blueShift = (_OffsetBlue.xy + _OffsetBlue.zw * 4.0) * 0.001;
  if (_BlurForBlue > 0.0 || blueShift != vec2(0.0)) {
    vec2 buv = uv + blueShift;
    c.b = RowBlur(TexelX(buv), TexelRow(buv), blur + max(_BlurForBlue, 0.0) * 0.001).b;
  }

  // The glitch camera's image goes over the picture, through the same tear.
  vec4 g = texture(_TextureGlitch, uv);
  c = g + c * (1.0 - g.a);

  // Colour grading.
  c.rgb *= _Color.rgb;
  float luma = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  c.rgb = max(mix(vec3(luma), c.rgb, _Saturation), vec3(0.0));
  luma = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  c.rgb = mix(c.rgb, vec3(luma), clamp(_NbIntensity, 0.0, 1.0));

  // Tape noise: speckles stretched along the tape lines, denser inside the glitch band.
  float tolerance = clamp(_ToleranceBWNoise + inBand * _ToleranceBWNoise, 0.0, 1.0);
  if (tolerance > 0.0) {
    uvec3 cell = uvec3(uvec2(ivec2(pixel) >> ivec2(2, 0)), frame);
    if (Random(cell) < tolerance) {
      float grain = 0.5 + 0.5 * Random(cell + uvec3(0u, 0u, 977u));
      c.rgb = mix(c.rgb, _NoiseColor.rgb * grain, clamp(_NoiseColor.a, 0.0, 1.0));
    }
  }

  // Raster lines rolling at their rhythm.
  if (_TramIntensity > 0.0) {
    float phase = gl_FragCoord.y * max(_Tramage, 0.01) / 4.0 + sky_Time * _Tram2;
    float line = 0.5 + 0.5 * CosTurns(phase);
    c.rgb = mix(c.rgb, _TramColor.rgb, clamp(_TramIntensity, 0.0, 1.0) * _TramColor.a * line);
  }

  fragColor = vec4(c.rgb, max(c.a, g.a));
}
