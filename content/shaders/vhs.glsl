// The VHS screen filter: the camera image (_MainTex) with the glitch image (_TextureGlitch, the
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
// _Time (game clock, seconds) drives the band, the noise and the rolling lines, so a recorded run
// shows the same frames every time.

uniform sampler2D _MainTex;
uniform sampler2D _TextureGlitch;
uniform vec4 _MainTex_TexelSize;
uniform vec4 _ScreenParams;
uniform float _Time = 0.0;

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
float Random(uvec3 v) { return float(Hash(v) >> 8u) / 16777216.0; }

const float kWeights[5] = float[5](0.2270270, 0.1945946, 0.1216216, 0.0540540, 0.0162162);

// Horizontal Gaussian of `radius` (uv units), 9 taps; a single tap below a tenth of a texel.
vec4 BlurH(vec2 uv, float radius) {
  if (radius < _MainTex_TexelSize.x * 0.1) return texture(_MainTex, uv);
  vec4 sum = texture(_MainTex, uv) * kWeights[0];
  float stride = radius / 4.0;
  for (int k = 1; k < 5; ++k) {
    vec2 d = vec2(stride * float(k), 0.0);
    sum += (texture(_MainTex, uv + d) + texture(_MainTex, uv - d)) * kWeights[k];
  }
  return sum;
}

void main() {
  vec2 uv = vUv;
  vec2 pixel = floor(gl_FragCoord.xy);
  uint frame = uint(max(floor(_Time * 30.0), 0.0));  // noise re-rolls 30 times a second

  // Glitch band: a stripe _Taille wide travelling at _Speed; inside it the picture is torn sideways
  // (or vertically for the vertical kind), each tape line by a slightly different amount.
  bool vertical = _typeOfBug > 0.5;
  float across = vertical ? uv.x : uv.y;
  float centre = fract(0.5 - _Time * _Speed);
  float dist = abs(fract(across - centre + 0.5) - 0.5);
  float inBand = _Taille > 0.0 ? 1.0 - smoothstep(_Taille * 0.35, _Taille * 0.5, dist) : 0.0;
  if (inBand > 0.0) {
    float line = vertical ? pixel.x : floor(pixel.y / 2.0);
    float jitter = 0.75 + 0.5 * Random(uvec3(uint(line), frame, 7u));
    float shift = _Decalage * inBand * jitter;
    if (vertical) uv.y = fract(uv.y + shift); else uv.x = fract(uv.x + shift);
  }

  // Tape smear, and the blue channel smeared further and shifted: the colour bleed of a VHS copy.
  float blur = max(_Blur, 0.0) * 0.001;
  vec4 c = BlurH(uv, blur);
  vec2 blueShift = (_OffsetBlue.xy + _OffsetBlue.zw * 4.0) * 0.001;
  if (_BlurForBlue > 0.0 || blueShift != vec2(0.0)) {
    c.b = BlurH(uv + blueShift, blur + max(_BlurForBlue, 0.0) * 0.001).b;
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
    uvec3 cell = uvec3(uint(pixel.x / 4.0), uint(pixel.y), frame);
    if (Random(cell) < tolerance) {
      float grain = 0.5 + 0.5 * Random(cell + uvec3(0u, 0u, 977u));
      c.rgb = mix(c.rgb, _NoiseColor.rgb * grain, clamp(_NoiseColor.a, 0.0, 1.0));
    }
  }

  // Raster lines rolling at their rhythm.
  if (_TramIntensity > 0.0) {
    float phase = gl_FragCoord.y * max(_Tramage, 0.01) / 4.0 + _Time * _Tram2;
    float line = 0.5 + 0.5 * cos(6.2831853 * phase);
    c.rgb = mix(c.rgb, _TramColor.rgb, clamp(_TramIntensity, 0.0, 1.0) * _TramColor.a * line);
  }

  fragColor = vec4(c.rgb, max(c.a, g.a));
}
