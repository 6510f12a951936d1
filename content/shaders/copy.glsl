// A full-screen pass that copies its source unchanged.

uniform sampler2D sky_Source;

#stage fragment
in vec2 vUv;
out vec4 fragColor;

void main() { fragColor = texture(sky_Source, vUv); }
