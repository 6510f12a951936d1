// Anchor of the game library: the game folders' component types register themselves from their own
// translation units; this one only keeps the library non-empty while a folder has no sources yet.
namespace skyloop_game {
int LibraryAnchor() { return 0; }
}  // namespace skyloop_game
