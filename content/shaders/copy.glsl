// A full-screen pass that copies its source unchanged.

uniform sampler2D _MainTex;

#stage fragment
in vec2 vUv;
out vec4 fragColor;

void main() { fragColor = texture(_MainTex, vUv); }
