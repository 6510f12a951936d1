// Screen-space UI and text: texture times colour, untouched by the scene's light.

#alpha source_times_tint
uniform sampler2D sky_Source;
uniform vec4 _Color = vec4(1.0);

#stage fragment
in vec2 vUv;
in vec4 vColor;
out vec4 fragColor;

void main() {
  vec4 tint = vColor * _Color;
  fragColor = texture(sky_Source, vUv) * vec4(tint.rgb * tint.a, tint.a);
}
