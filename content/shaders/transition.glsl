// The fade between compositions: _LerpVal 1 shows _LastFrame (the frame captured before the scene
// changed), 0 shows the camera's own image (sky_Source), values between mix the two. _Saturation then
// scales the colour: 1 unchanged, 0 grey, above 1 more vivid.

uniform sampler2D sky_Source;
uniform sampler2D _LastFrame;
uniform float _LerpVal = 0.0;
uniform float _Saturation = 1.0;

#stage fragment
in vec2 vUv;
out vec4 fragColor;

void main() {
  vec4 c = mix(texture(sky_Source, vUv), texture(_LastFrame, vUv), clamp(_LerpVal, 0.0, 1.0));
  float luma = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  c.rgb = max(mix(vec3(luma), c.rgb, _Saturation), vec3(0.0));
  fragColor = c;
}
