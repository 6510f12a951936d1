// A sprite or mesh with a glowing source on it (a source object writes _SourcePos): around
// _SourcePos, within _SourceSiz, the surface takes on _SourceCol, strongest at the centre.
//   _SourcePos  source position, world units (xyz; w unused)
//   _SourceCol  source colour (rgb; a scales it)
//   _SourceSiz  radius of the glow, world units
//   _SoucePow   strength of the glow: 1 adds the full colour at the centre
// _Color, and the ambient and light colours, tint the base image as for plain sprites.

#alpha source_times_tint
uniform sampler2D sky_Source;
uniform vec4 _Color = vec4(1.0);
uniform vec4 _SourcePos = vec4(0.0);
uniform vec4 _SourceCol = vec4(1.0);
uniform float _SourceSiz = 1.0;
uniform float _SoucePow = 1.0;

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

void main() {
  vec4 tint = vColor * _Color;
  vec4 base = texture(sky_Source, vUv) * vec4(tint.rgb * tint.a, tint.a);
  base.rgb *= AmbientLight(vScreenUv.y);
  float d = distance(vWorldPos.xy, _SourcePos.xy);
  float glow = clamp(1.0 - d / max(_SourceSiz, 1e-4), 0.0, 1.0);
  glow = glow * glow * max(_SoucePow, 0.0);
  fragColor = base + vec4(_SourceCol.rgb * _SourceCol.a * glow * base.a, 0.0);
}
