// Sprites and meshes: texture times colour, tinted by the scene's ambient and light colours.
//
// How a shader file is laid out (every .glsl in this folder):
// - One file holds both stages. A line "#stage vertex" starts the vertex stage and a line
//   "#stage fragment" the fragment stage; text before the first such line is shared by both
//   (uniforms, helper functions). The loader adds "#version 330 core": do not write it. Compiler
//   messages give line numbers of this file.
// - Without "#stage vertex", the standard vertex stage is used. It reads the attributes aPosition
//   (vec3), aUv (vec2) and aColor (vec4, straight alpha) and the uniforms sky_ViewProj and sky_Model, and
//   outputs vUv, vColor, vWorldPos (world position) and vScreenUv (0 to 1 across the render target).
// - Uniform names are material property names: a material property of the same name sets the
//   uniform ("<texture>_ST" for a texture's tiling and offset). What a material leaves unset comes
//   from the renderer's globals (sky_Time: game clock in seconds; sky_AmbientSky, sky_AmbientEquator,
//   sky_AmbientGround; sky_LightColor; the ambient gradient times the light as sky_AmbientLightBase,
//   its colour at the bottom edge, and sky_AmbientLightLow and sky_AmbientLightHigh, what it gains
//   over the lower and the upper half), and otherwise from the initial value in the declaration below.
//   Unset textures read transparent black, except sky_Source, which reads white.
// - The renderer supplies sky_ViewProj, sky_Model, sky_Source (the sprite's texture, or the source image of
//   a full-screen pass), sky_SourceTexel (1/w, 1/h, w, h) and sky_Screen (w, h, 1/w, 1/h).
// - A line "#alpha source_times_tint" says that the fragment's alpha is 1 wherever sky_Source's
//   alpha and the tint's (vColor.a * _Color.a) are 1, and that the fragment is transparent black
//   wherever either is 0. The renderer then leaves out sprites whose tint's alpha is 0 and draws
//   those whose texture and tint are fully opaque without blending: the same pixels, for less work.
// - Texture colours are premultiplied by alpha; write premultiplied colour. Blending is
//   (ONE, ONE_MINUS_SRC_ALPHA); full-screen passes replace their destination.

#alpha source_times_tint
uniform sampler2D sky_Source;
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
  vec4 tint = vColor * _Color;
  vec4 c = texture(sky_Source, vUv) * vec4(tint.rgb * tint.a, tint.a);
  c.rgb *= AmbientLight(vScreenUv.y);
  fragColor = c;
}
