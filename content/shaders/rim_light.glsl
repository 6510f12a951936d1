// A sprite or mesh lit by a point light (a light source object writes the _Source... properties):
// within _Rayon of the light the surface brightens, most strongly along the silhouette edges that
// face the light (a rim), fading out with distance.
//   _Source       light position, world units (xyz; w unused)
//   _RimColor     light colour (rgb; a scales it)
//   _RimPower     light strength: 1 is a clear rim, 0 no light
//   _Rayon        radius of the light, world units
//   _NoiseEffect  0 steady light, 1 a strongly flickering, grainy one (driven by sky_Time)
// _Color, and the ambient and light colours, tint the base image as for plain sprites.

#alpha source_times_tint
uniform sampler2D sky_Source;
uniform vec4 sky_SourceTexel;
uniform vec4 _Color = vec4(1.0);
uniform float sky_Time = 0.0;
uniform vec4 _Source = vec4(0.0);
uniform vec4 _RimColor = vec4(1.0);
uniform float _RimPower = 0.0;
uniform float _Rayon = 1.0;
uniform float _NoiseEffect = 0.0;

uniform vec4 sky_AmbientLightBase = vec4(1.0);
uniform vec4 sky_AmbientLightLow = vec4(0.0);
uniform vec4 sky_AmbientLightHigh = vec4(0.0);

// The ambient colours as a vertical gradient over the target (ground below, equator at mid height,
// sky above), times the light colour: the renderer gives its value at the bottom and its rises over
// the lower and the upper half.
vec3 AmbientLight(float y) {
  float t = y * 2.0;
  return sky_AmbientLightBase.rgb + sky_AmbientLightLow.rgb * clamp(t, 0.0, 1.0) +
         sky_AmbientLightHigh.rgb * clamp(t - 1.0, 0.0, 1.0);
}

#stage fragment
in vec2 vUv;
in vec4 vColor;
in vec3 vWorldPos;
in vec2 vScreenUv;
out vec4 fragColor;

float Hash1(float n) { return fract(sin(n) * 43758.5453); }
float ValueNoise(float x) {
  float i = floor(x), f = fract(x);
  return mix(Hash1(i), Hash1(i + 1.0), f * f * (3.0 - 2.0 * f));
}

void main() {
  vec4 tint = vColor * _Color;
  vec4 base = texture(sky_Source, vUv) * vec4(tint.rgb * tint.a, tint.a);
  base.rgb *= AmbientLight(vScreenUv.y);

  // Outward normal of the silhouette from the alpha gradient.
  vec2 t = sky_SourceTexel.xy * 2.0;
  float ax = texture(sky_Source, vUv - vec2(t.x, 0.0)).a - texture(sky_Source, vUv + vec2(t.x, 0.0)).a;
  float ay = texture(sky_Source, vUv - vec2(0.0, t.y)).a - texture(sky_Source, vUv + vec2(0.0, t.y)).a;
  vec2 normal = vec2(ax, ay);
  float edge = clamp(length(normal) * 1.5, 0.0, 1.0);

  vec2 toLight = _Source.xy - vWorldPos.xy;
  float dist = length(toLight);
  float reach = clamp(1.0 - dist / max(_Rayon, 1e-4), 0.0, 1.0);
  reach *= reach;
  float facing = edge > 0.0 && dist > 1e-5 ? max(dot(normalize(normal), toLight / dist), 0.0) : 0.0;

  float flicker = ValueNoise(sky_Time * 9.0) * 0.6 + Hash1(dot(floor(vWorldPos.xy * 40.0), vec2(12.9898, 78.233)) + floor(sky_Time * 24.0)) * 0.4;
  float noise = mix(1.0, flicker, clamp(_NoiseEffect, 0.0, 1.0));

  float light = max(_RimPower, 0.0) * reach * noise * (0.25 + 1.5 * facing * edge);
  fragColor = base + vec4(_RimColor.rgb * _RimColor.a * light * base.a, 0.0);
}
