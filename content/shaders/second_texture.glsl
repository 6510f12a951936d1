// A sprite or mesh that can show a second, scrolling texture inside its shape.
//   _SecondTex     the second texture (repeats across the surface)
//   _SecondTex_ST  its tiling (xy) and offset (zw): the second texture is read at
//                  uv * xy + zw, wrapped, so growing zw scrolls it
//   _Activate      0 shows the base texture only; 1 lays the second texture over it, inside the
//                  base's shape; values between fade it in
// _Color, and the ambient and light colours, tint the result as for plain sprites.

uniform sampler2D sky_Source;
uniform sampler2D _SecondTex;
uniform vec4 _SecondTex_ST = vec4(1.0, 1.0, 0.0, 0.0);
uniform float _Activate = 0.0;
uniform vec4 _Color = vec4(1.0);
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
in vec2 vScreenUv;
out vec4 fragColor;

void main() {
  vec4 base = texture(sky_Source, vUv);
  vec4 second = texture(_SecondTex, fract(vUv * _SecondTex_ST.xy + _SecondTex_ST.zw)) * base.a;
  vec4 over = second + base * (1.0 - second.a);
  vec4 c = mix(base, over, clamp(_Activate, 0.0, 1.0));
  vec4 tint = vColor * _Color;
  c *= vec4(tint.rgb * tint.a, tint.a);
  c.rgb *= AmbientLight(vScreenUv.y);
  fragColor = c;
}
