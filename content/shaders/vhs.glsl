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
// Two small images, drawn from the same properties just before this pass, hold what depends only on
// a line or a noise cell (see the files for their layout): _VhsLines (vhs_lines.glsl: the band, its
// tear and the raster lines of every row and column) and _VhsNoise (vhs_noise.glsl: the random
// numbers of every four-pixel noise cell). Left unset (black), they show no band, no noise and no
// raster lines.
//
// Cost. This pass runs over every pixel of the screen every frame, often on a software rasteriser
// (llvmpipe), where every texture read and every instruction of every pixel is paid for: branches
// on uniforms do not skip work there. So:
// - The camera image is read with texelFetch and interpolated along the row here: the blur only
//   moves along rows, and a filtered texture() read costs about three unfiltered ones.
// - The smear is a Gaussian of three interpolated reads of a row: the centre, and one read a side
//   carrying that side's weight, at the distance that keeps the kernel's spread (its variance)
//   that of a nine-tap Gaussian at a quarter-radius stride. A vertically torn band line reads its
//   nearest row.
// - The blue channel's wider, fainter bleed is the same three reads of the row nearest to its
//   offset (the offset moves it by fractions of a row too: the bleed is off by at most half a
//   row, in blue only).
// - The band, its tear, the raster lines and the noise's hashes are computed once a row, a column
//   or a noise cell, in _VhsLines and _VhsNoise (a few thousand and 160,000 texels against 630,000
//   pixels), and read here with three texel fetches.
// Against the straightforward nine-tap, filtered version the images stay within a few levels
// (above 40 dB of peak signal to noise on the test pictures).

uniform sampler2D sky_Source;
uniform sampler2D _TextureGlitch;
uniform sampler2D _VhsLines;
uniform sampler2D _VhsNoise;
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

float TexelX(vec2 uv) { return uv.x * float(gSize.x) - 0.5; }
int TexelRow(vec2 uv) { return clamp(int(uv.y * float(gSize.y)), 0, gSize.y - 1); }

void main() {
  gSize = textureSize(sky_Source, 0);
  vec2 uv = vUv;
  vec2 pixel = floor(gl_FragCoord.xy);

  // Glitch band: a stripe _Taille wide travelling at _Speed; inside it the picture is torn sideways
  // (or vertically for the vertical kind), each tape line by a slightly different amount. The band,
  // the tear and the raster lines of each row and column come from _VhsLines.
  bool vertical = _typeOfBug > 0.5;
  ivec2 p = ivec2(pixel);
  vec4 row = texelFetch(_VhsLines, ivec2(p.y, 0), 0);
  vec4 line = vertical ? texelFetch(_VhsLines, ivec2(p.x, 1), 0) : row;
  float inBand = line.b;
  float tear = dot(floor(line.rg * 255.0 + 0.5), vec2(256.0, 1.0)) * (1.0 / 65536.0);
  if (vertical) uv.y = fract(uv.y + tear); else uv.x = fract(uv.x + tear);

  // Tape smear, and the blue channel smeared further and shifted: the colour bleed of a VHS copy.
  float blur = max(_Blur, 0.0) * 0.001;
  vec4 c = RowBlur(TexelX(uv), TexelRow(uv), blur);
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

  // Tape noise: speckles stretched along the tape lines, denser inside the glitch band; each cell's
  // random numbers come from _VhsNoise.
  float tolerance = clamp(_ToleranceBWNoise + inBand * _ToleranceBWNoise, 0.0, 1.0);
  vec4 cell = texelFetch(_VhsNoise, ivec2(p.x >> 2, p.y), 0);
  float chance = 1.0 - (dot(floor(cell.rgb * 255.0 + 0.5), vec3(65536.0, 256.0, 1.0)) + 1.0) * (1.0 / 16777216.0);
  if (chance < tolerance)
    c.rgb = mix(c.rgb, _NoiseColor.rgb * (0.5 + 0.5 * cell.a), clamp(_NoiseColor.a, 0.0, 1.0));

  // Raster lines rolling at their rhythm.
  c.rgb = mix(c.rgb, _TramColor.rgb, row.a);

  fragColor = vec4(c.rgb, max(c.a, g.a));
}
