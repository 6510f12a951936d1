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
uniform vec4 sky_AmbientSky = vec4(1.0);
uniform vec4 sky_AmbientEquator = vec4(1.0);
uniform vec4 sky_AmbientGround = vec4(1.0);
uniform vec4 sky_LightColor = vec4(1.0);

vec3 Ambient(float y) {
  y = clamp(y, 0.0, 1.0);
  return y < 0.5 ? mix(sky_AmbientGround.rgb, sky_AmbientEquator.rgb, y * 2.0)
                 : mix(sky_AmbientEquator.rgb, sky_AmbientSky.rgb, y * 2.0 - 1.0);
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
  c.rgb *= Ambient(vScreenUv.y) * sky_LightColor.rgb;
  fragColor = c;
}
