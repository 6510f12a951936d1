// The scene's sky: a full-screen vertical gradient from _GroundColor at the bottom edge to _SkyTint
// at the top edge, blended linearly.

uniform vec4 _SkyTint = vec4(0.5, 0.6, 0.9, 1.0);
uniform vec4 _GroundColor = vec4(0.2, 0.2, 0.25, 1.0);

#stage fragment
in vec2 vScreenUv;
out vec4 fragColor;

void main() {
  vec4 c = mix(_GroundColor, _SkyTint, clamp(vScreenUv.y, 0.0, 1.0));
  fragColor = vec4(c.rgb * c.a, c.a);
}
